/*
 * Turns a fleet snapshot into rows for the problems list, and asks the user for the terms of a
 * silence. rowsOf() rebuilds the alert rows when Alertmanager answered, keeps the last ones when
 * it failed, and then adds a row for each source that reported an error. matchersOf() reads back
 * the rule and enclosure that rowsOf() stored, so the two must agree on those fields.
 * SilenceDialog only collects a comment and a duration; sending the silence is left to its caller.
 */
#include "fleetproblems.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace XeloForm {

using Xelo::ProblemKind;

ProblemKind FleetProblems::kindOf(const QString &alertName)
{
    static const QHash<QString, ProblemKind> kinds{
        {QStringLiteral("XeloFanFailed"), ProblemKind::Fan},
        {QStringLiteral("XeloPowerSupplyFailed"), ProblemKind::Power},
        {QStringLiteral("XeloTemperatureHigh"), ProblemKind::Temperature},
        {QStringLiteral("XeloVoltageOutOfBand"), ProblemKind::Voltage},
        {QStringLiteral("XeloLoginRefused"), ProblemKind::LoginFailed},
        {QStringLiteral("XeloEnclosureUnreachable"), ProblemKind::Silent},
        {QStringLiteral("XeloScrapeFailed"), ProblemKind::Silent},
    };
    // The exporter's own alerts (down, absent, overloaded) concern no enclosure.
    return kinds.value(alertName, ProblemKind::FleetSource);
}

// Matchers must all hold for a silence to apply. The fan or rail is not among them, so two failed
// fans of one enclosure, raised under the same alert name, fall under one silence.
QList<Xelo::Fleet::Matcher> FleetProblems::matchersOf(const ProblemsModel::Row &row)
{
    QList<Xelo::Fleet::Matcher> m{{QStringLiteral("alertname"), row.problem.rule}};
    // A FleetSource row may carry a source's name such as "Prometheus" as its enclosure, which is
    // no instance label, so the alert name alone is matched.
    if (!row.problem.enclosure.isEmpty() && row.problem.kind != ProblemKind::FleetSource)
        m.append({QStringLiteral("instance"), row.problem.enclosure});
    return m;
}

QList<ProblemsModel::Row> FleetProblems::rowsOf(const Xelo::Fleet::Snapshot &s)
{
    // Only a configured Alertmanager that answered replaces the kept rows. One with an error
    // matches neither branch, so its last alerts stay listed.
    if (s.alertmanagerSet && s.alertmanagerError.isEmpty()) {
        // Points into the snapshot's own list, so it must not outlive this call.
        QHash<QString, const Xelo::Fleet::Silence *> silences;
        for (const Xelo::Fleet::Silence &silence : s.silences)
            silences.insert(silence.id, &silence);
        m_alertRows.clear();
        for (const Xelo::Fleet::Alert &a : s.alerts) {
            ProblemsModel::Row r;
            r.source = kSource;
            r.problem.kind = kindOf(a.name());
            r.problem.enclosure = a.instance();
            // A later label overwrites an earlier one: an alert with both "fan" and "rail" shows
            // the rail.
            for (const char *label : {"fan", "supply", "location", "rail"}) {
                const QString v = a.labels.value(QLatin1String(label));
                if (!v.isEmpty())
                    r.problem.element = v;
            }
            r.problem.reading = a.summary;
            r.problem.rule = a.name();
            r.since = a.startsAt;
            r.lastPoll = s.at;
            // An alert can be under several silences; the row carries the first one's id and text.
            if (!a.silencedBy.isEmpty()) {
                r.silenceId = a.silencedBy.first();
                // Null when the snapshot does not list that silence; the text is then just
                // "silenced".
                const Xelo::Fleet::Silence *silence = silences.value(r.silenceId);
                r.acknowledgedText = silence ? QStringLiteral("silenced by %1 until %2%3")
                                                   .arg(silence->createdBy,
                                                        silence->endsAt.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm")),
                                                        silence->comment.isEmpty() ? QString() : QStringLiteral(": ") + silence->comment)
                                             : QStringLiteral("silenced");
            }
            m_alertRows.append(r);
        }
    } else if (!s.alertmanagerSet) {
        // Without an Alertmanager the kept rows would belong to a source that is no longer used.
        m_alertRows.clear();
    }
    // Works on a copy, so the source rows added below last for this snapshot only and do not pile
    // up in m_alertRows.
    QList<ProblemsModel::Row> rows = m_alertRows;
    const auto sourceRow = [&](const QString &name, const QString &error) {
        ProblemsModel::Row r;
        r.source = kSource;
        r.problem.kind = ProblemKind::FleetSource;
        r.problem.enclosure = name;
        r.problem.reading = error;
        r.problem.rule = QStringLiteral("answers the fleet view");
        r.since = s.at;
        r.lastPoll = s.at;
        rows.append(r);
    };
    if (!s.prometheusError.isEmpty())
        sourceRow(QStringLiteral("Prometheus"), s.prometheusError);
    if (!s.alertmanagerError.isEmpty())
        sourceRow(QStringLiteral("Alertmanager"), s.alertmanagerError);
    return rows;
}

SilenceDialog::SilenceDialog(const QString &what, QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("silenceDialog"));
    setWindowTitle(QStringLiteral("Acknowledge in Alertmanager"));
    auto *form = new QFormLayout(this);
    auto *label = new QLabel(QStringLiteral("Silence %1 in Alertmanager.").arg(what), this);
    label->setWordWrap(true);
    form->addRow(label);
    cmbDuration = new QComboBox(this);
    cmbDuration->setObjectName(QStringLiteral("cmbDuration"));
    // Each item's data is its length in seconds, here 24 * 3600 = 86400. This item must stay
    // first, because untilHealed() goes by the index.
    cmbDuration->addItem(QStringLiteral("Until healed (%1 h at most)").arg(kUntilHealedHours), kUntilHealedHours * 3600);
    cmbDuration->addItem(QStringLiteral("1 hour"), 3600);
    cmbDuration->addItem(QStringLiteral("4 hours"), 4 * 3600);
    // Has the same 86400 seconds as the first item, so the length alone cannot tell the two apart.
    cmbDuration->addItem(QStringLiteral("24 hours"), 24 * 3600);
    cmbDuration->addItem(QStringLiteral("7 days"), 7 * 24 * 3600);
    form->addRow(QStringLiteral("&Duration :"), cmbDuration);
    txtComment = new QLineEdit(this);
    txtComment->setObjectName(QStringLiteral("txtComment"));
    txtComment->setMaxLength(Xelo::Acknowledged::kMaxCommentChars);
    form->addRow(QStringLiteral("&Comment :"), txtComment);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Ok)->setDefault(true);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    form->addRow(buttons);
    txtComment->setFocus();
}

// May be empty, as the dialog accepts a blank comment.
QString SilenceDialog::comment() const
{
    return txtComment->text().trimmed();
}

qint64 SilenceDialog::seconds() const
{
    return cmbDuration->currentData().toLongLong();
}

// Callers need this beside seconds(), which gives only the upper limit for the first item.
bool SilenceDialog::untilHealed() const
{
    return cmbDuration->currentIndex() == 0;
}

} // namespace XeloForm
