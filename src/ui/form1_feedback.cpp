// What the window tells the operator beyond the status line: a login the
// enclosures refuse, an echo the process may not send, the monitor's last cycle.
#include "form1.h"

#include "messageboxes.h"

#include <QAction>
#include <QCoreApplication>
#include <QLabel>
#include <QMenu>

namespace XeloForm {
namespace {

using LoginProblem = Xelo::EnclosureLink::LoginProblem;

// The loopback address answers at once wherever an echo may be sent at all.
const QString kEchoProbeAddress = QStringLiteral("127.0.0.1");
constexpr int kEchoProbeTimeoutMs = 1000;

QString listed(const QStringList &addresses)
{
    return addresses.isEmpty() ? QStringLiteral("none") : addresses.join(QStringLiteral(", "));
}

} // namespace

QString Form1::loginProblemText(const QStringList &addresses, LoginProblem problem) const
{
    // The menu's own texts, as the documentation quotes them.
    const QString where = QStringLiteral("\"%1\" \u2192 \"%2\"")
                              .arg(tsEvent->title(), cliPasswordToolStripMenuItem->text());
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
    QString text = QStringLiteral("Monitor %1: %2 polled, %3 absent, %4 login failed")
                       .arg(report.finishedAt.toString(QStringLiteral("HH:mm:ss")))
                       .arg(report.polledFully)
                       .arg(report.absent.size())
                       .arg(report.loginFailed.size());
    if (report.cycleFailed)
        text += QStringLiteral(", cycle ended early");
    labMonitorState->setText(text);
    labMonitorState->setToolTip(QStringLiteral("Absent: %1\nLogin failed: %2")
                                    .arg(listed(report.absent), listed(report.loginFailed)));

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

void Form1::paintNow()
{
    // The status label grows with its text only once its layout has run.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    repaint();
}

} // namespace XeloForm
