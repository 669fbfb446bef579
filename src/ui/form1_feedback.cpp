// What the window tells the operator beyond the status line: a login the
// enclosures refuse, an echo the process may not send, the monitor's last cycle.
#include "form1.h"

#include "messageboxes.h"
#include "problemspanel.h"

#include "link/receiver.h"

#include <QAction>
#include <QCoreApplication>
#include <QDateTime>
#include <QGuiApplication>
#include <QLabel>
#include <QMenu>
#include <QRegularExpression>
#include <QScreen>
#include <QTimer>
#include <QToolTip>

namespace XeloForm {
namespace {

using LoginProblem = Xelo::EnclosureLink::LoginProblem;

// The loopback address answers at once wherever an echo may be sent at all.
const QString kEchoProbeAddress = QStringLiteral("127.0.0.1");
constexpr int kEchoProbeTimeoutMs = 1000;

// Addresses of one kind in the monitor's tool tip, at most this many.
constexpr int kMaxListedAddresses = 20;
// How often a running sequence is looked at.
constexpr int kSequenceWatchMs = 500;

// "Absent: a, b, ..." wrapped to width, the first kMaxListedAddresses and
// "and N more"; each address cut to a quarter of the width.
QStringList listed(const QString &kind, const QStringList &addresses, const QFontMetrics &fm, int width)
{
    if (addresses.isEmpty())
        return {kind + QStringLiteral(": none")};
    QStringList lines;
    QString line = kind + QStringLiteral(":");
    const int shown = int(std::min<qsizetype>(addresses.size(), kMaxListedAddresses));
    for (int i = 0; i < shown; ++i) {
        const QString a = fm.elidedText(addresses.at(i), Qt::ElideMiddle, width / 4);
        const QString next = line + QLatin1Char(' ') + a + (i + 1 < shown ? QStringLiteral(",") : QString());
        if (fm.horizontalAdvance(next) > width && line.size() > kind.size() + 1) {
            lines << line;
            line = QStringLiteral("    ") + a + (i + 1 < shown ? QStringLiteral(",") : QString());
        } else {
            line = next;
        }
    }
    lines << line;
    if (addresses.size() > shown)
        lines << QStringLiteral("    and %1 more").arg(addresses.size() - shown);
    return lines;
}

// A menu text as the operator reads it: without its mnemonic.
QString shownMenuText(QString text)
{
    static const QRegularExpression parenthesised(QStringLiteral("\\s*\\(&.\\)"));
    text.remove(parenthesised);
    text.replace(QStringLiteral("&&"), QStringLiteral("\x01"));
    text.remove(QLatin1Char('&'));
    text.replace(QLatin1Char('\x01'), QLatin1Char('&'));
    return text.trimmed();
}

} // namespace

QString Form1::loginProblemText(const QStringList &addresses, LoginProblem problem) const
{
    // The menu path as the operator reads it on screen.
    const QString where = QStringLiteral("%1 \u2192 %2")
                              .arg(shownMenuText(tsEvent->title()), shownMenuText(cliPasswordToolStripMenuItem->text()));
    const QString hosts = QStringLiteral("Host: ") + addresses.join(QStringLiteral(", "));
    if (problem == LoginProblem::Missing)
        return hosts + QStringLiteral(" asks for the CLI password, but no CLI password is set.\n"
                                      "Set it in %1.").arg(where);
    return hosts + QStringLiteral(" refused the CLI password.\nSet the right one in %1.").arg(where);
}

void Form1::watchConnection(const QString &address)
{
    m_watchedConnection = link.connectionSerial();
    m_watchedAddress = address;
}

void Form1::connectionLoginProblem(quint64 connection, LoginProblem problem)
{
    // A report of an earlier selection's connection is no longer news.
    if (connection == 0 || connection != m_watchedConnection)
        return;
    m_watchedConnection = 0;
    boxes().showText(this, loginProblemText({m_watchedAddress}, problem));
}

Xelo::EchoStatus Form1::echo(const QString &address)
{
    try {
        const Xelo::EchoStatus status = options().echo(address, options().echoTimeoutMs);
        m_echoPermitted = true;
        return status;
    } catch (const Xelo::EchoNotPermitted &) {
        showEchoNotPermitted();
        throw;
    }
}

void Form1::showEchoNotPermitted()
{
    if (m_echoBoxShown)
        return;
    m_echoBoxShown = true;
    boxes().showText(this,
                     QStringLiteral("The ICMP echo cannot be sent: this user may not open ICMP sockets, so every "
                                    "enclosure looks absent to the console and its monitor.\n"
                                    "Allow it with the setting net.ipv4.ping_group_range (a range that holds "
                                    "the user's group), or give the program the capability CAP_NET_RAW."));
}

void Form1::showMonitorState(const Xelo::CycleReport &report)
{
    if (report.finishedAt.isNull())
        return;
    problemsPanel->cycleEnded(report);
    QString text = QStringLiteral("Monitor %1: %2 polled, %3 absent, %4 refused, %5 silent, %6 login failed")
                       .arg(report.finishedAt.toString(QStringLiteral("HH:mm:ss")))
                       .arg(report.polledFully)
                       .arg(report.absent.size())
                       .arg(report.refused.size())
                       .arg(report.silent.size())
                       .arg(report.loginFailed.size());
    if (report.echoNotPermitted)
        text += QStringLiteral(", ICMP echo not permitted");
    // The period is not kept when a cycle outlasts it.
    if (!report.startedAt.isNull()) {
        const qint64 tookMs = report.startedAt.msecsTo(report.finishedAt);
        if (tookMs > MonTimer->interval())
            text += QStringLiteral(", cycle took %1 s").arg((tookMs + 500) / 1000);
    }
    if (report.cycleFailed)
        text += QStringLiteral(", cycle ended early");
    labMonitorState->setText(text);

    const QScreen *screen = labMonitorState->screen() ? labMonitorState->screen() : QGuiApplication::primaryScreen();
    const int width = screen ? screen->availableGeometry().width() * 3 / 4 : 600;
    const QFontMetrics fm(QToolTip::font());
    QStringList tip = listed(QStringLiteral("Absent"), report.absent, fm, width);
    tip += listed(QStringLiteral("Refused"), report.refused, fm, width);
    tip += listed(QStringLiteral("Silent"), report.silent, fm, width);
    tip += listed(QStringLiteral("Login failed"), report.loginFailed, fm, width);
    labMonitorState->setToolTip(tip.join(QLatin1Char('\n')));

    // Every entry absent may mean the echo itself is not allowed.
    if (!report.absent.isEmpty() && !m_echoBoxShown && !m_echoPermitted) {
        try {
            options().echo(kEchoProbeAddress, kEchoProbeTimeoutMs);
            m_echoPermitted = true;
        } catch (const Xelo::EchoNotPermitted &) {
            showEchoNotPermitted();
        } catch (const std::exception &) {
            // Another failure says nothing about the privilege.
        }
    }
}

void Form1::emptyMailbox()
{
    Xelo::Receiver mailbox;
    for (const auto slot : {Xelo::Receiver::Slot::Info, Xelo::Receiver::Slot::Dev, Xelo::Receiver::Slot::Phy,
                            Xelo::Receiver::Slot::Link, Xelo::Receiver::Slot::Temp, Xelo::Receiver::Slot::Fan,
                            Xelo::Receiver::Slot::Pwr, Xelo::Receiver::Slot::Voltage})
        mailbox.take(slot);
    // A finished earlier sequence would report "UG: Ready" for this one.
    mailbox.setSendFinish(false);
}

void Form1::watchSequence(const QString &address)
{
    if (!m_sequenceWatch) {
        m_sequenceWatch = new QTimer(this);
        m_sequenceWatch->setInterval(kSequenceWatchMs);
        connect(m_sequenceWatch, &QTimer::timeout, this, &Form1::checkSequence);
    }
    m_sequenceAddress = address;
    m_sequenceCmdNum = link.XeloCmdNum();
    m_sequenceProgressMs = QDateTime::currentMSecsSinceEpoch();
    m_sequenceWatch->start();
}

void Form1::checkSequence()
{
    if (Xelo::Receiver().SendFinish() || link.nowConIp() != m_sequenceAddress) {
        m_sequenceWatch->stop();
        return;
    }
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    if (link.XeloCmdNum() != m_sequenceCmdNum) {
        m_sequenceCmdNum = link.XeloCmdNum();
        m_sequenceProgressMs = now;
        return;
    }
    if (now - m_sequenceProgressMs < options().sequenceStallMs)
        return;
    m_sequenceWatch->stop();
    labXeloGuiStatus->setText(QStringLiteral("No reply from ") + m_sequenceAddress);
}

void Form1::sequenceTimedOut(quint64 connection)
{
    // A report of an earlier selection's connection is no longer news.
    if (connection != link.connectionSerial())
        return;
    if (m_sequenceWatch)
        m_sequenceWatch->stop();
    labXeloGuiStatus->setText(QStringLiteral("No complete reply from %1 within %2 s; connection closed")
                                  .arg(link.nowConIp())
                                  .arg(Xelo::EnclosureLink::kSequenceTimeoutMs / 1000));
}

NodeHealth Form1::nodeHealth(const QString &address) const
{
    return m_health.value(address.trimmed());
}

void Form1::applyHealth(QTreeWidgetItem *node) const
{
    NodeHealth h = nodeHealth(node->text(0));
    h.acknowledged = problemsPanel->model()->allAcknowledged(ProblemsPanel::kMonitorSource, node->text(0).trimmed());
    // One picture per state, shared by every node (lists can be long).
    QIcon &icon = m_stateIcons[int(h.state) * 2 + (h.acknowledged ? 1 : 0)];
    if (icon.isNull())
        icon = iconOf(h.state, h.acknowledged);
    node->setIcon(0, icon);
    node->setToolTip(0, toolTipOf(h));
}

void Form1::showPollHealth(const Xelo::PollResult &poll)
{
    const QString address = poll.address.trimmed();
    if (address.isEmpty())
        return;
    problemsPanel->addPoll(poll);
    m_health.insert(address, healthOf(poll));
    QTreeWidgetItem *root = ipListTree->topLevelItem(0);
    for (int i = 0; root && i < root->childCount(); ++i) {
        if (root->child(i)->text(0).trimmed() == address)
            applyHealth(root->child(i));
    }
}

void Form1::paintNow()
{
    // The status label grows with its text only once its layout has run.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    repaint();
}

} // namespace XeloForm
