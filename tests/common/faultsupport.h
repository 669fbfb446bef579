#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>

// A scenario with its fault knobs set.
inline QJsonObject withFaults(QJsonObject scenario, const QJsonObject &faults)
{
    scenario.insert(QStringLiteral("faults"), faults);
    return scenario;
}

// An address list of n distinct entries, 10.0.0.0 upwards, as one line.
inline QByteArray addressList(int n)
{
    QByteArray list;
    for (int i = 0; i < n; ++i)
        list += (i ? "," : "") + QByteArray("10.") + QByteArray::number(i / 65536) + '.'
            + QByteArray::number(i / 256 % 256) + '.' + QByteArray::number(i % 256);
    return list;
}

// 10 MiB without a prompt or any keyword.
inline QByteArray flood()
{
    return QByteArray(10 * 1024 * 1024, 'x');
}

inline bool insideTestNetns()
{
    return qEnvironmentVariable("XELO_NETNS") == QLatin1String("1");
}
