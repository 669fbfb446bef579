#pragma once

#include "history/historystore.h"

#include <cmath>

// A generated history for the History window's tests and screenshot: one
// enclosure whose backplane warms from 38 °C to 58 °C over `days`, a flat
// CPU whose reading is missing every 50th poll, two fans, two rails, and
// one temperature alert when the backplane reaches 55 °C.
struct WarmingBackplane
{
    QString address = QStringLiteral("10.0.0.7");
    qint64 endMs = 0;
    qint64 stepMs = 60 * 1000;
    int polls = 0;

    static double backplane(int i, int polls)
    {
        // Whole half degrees, so that every value survives single precision
        // and the CSV round trip exactly; a daily swing on top.
        const double t = 38.0 + 20.0 * i / std::max(1, polls - 1) + 1.5 * std::sin(i * 2 * M_PI / 1440.0);
        return std::round(t * 2) / 2;
    }
    static double cpu(int i) { return i % 50 == 7 ? Xelo::History::kMissing : 44.0 + (i / 240) % 3; }

    qint64 timeOf(int i) const { return endMs - qint64(polls - 1 - i) * stepMs; }

    void write(Xelo::History::Store &store, double days, qint64 nowMs)
    {
        using namespace Xelo::History;
        endMs = nowMs - 30 * 1000;
        polls = int(days * kDayMs / stepMs);
        bool alerted = false;
        QList<PollReadings> all;
        for (int i = 0; i < polls; ++i) {
            PollReadings p;
            p.address = address;
            p.timeMs = timeOf(i);
            p.values[Quantity::Temperature] = {{QStringLiteral("CPU"), cpu(i)},
                                               {QStringLiteral("Backplane"), backplane(i, polls)}};
            p.values[Quantity::FanSpeed] = {{QStringLiteral("FAN1"), 4200.0 + (i % 7) * 10},
                                            {QStringLiteral("FAN2"), 3900.0 - (i % 5) * 10}};
            p.values[Quantity::Voltage] = {{QStringLiteral("+5V"), 5.0 + (i % 4) * 0.015625},
                                           {QStringLiteral("+12V"), 12.0 + (i % 3) * 0.0625}};
            if (!alerted && backplane(i, polls) >= 55) {
                p.alerts.append({Xelo::Category::Temperature,
                                 QStringLiteral("Detect the temperature reach 55 degress."), true, true, 0, QString(),
                                 false, QString(), QString()});
                alerted = true;
            }
            all.append(p);
        }
        store.recordAll(all);
    }
};
