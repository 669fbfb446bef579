#include "form1.h"

#include "fleetview.h"

#include "dialogstyle.h"
#include "messageboxes.h"

#include "config/guiconf.h"
#include "link/receiver.h"
#include "link/statusreply.h"
#include "link/blockingdriver.h"
#include "link/wire.h"
#include "monitor/rules.h"
#include "platform/deadline.h"
#include "platform/debugoutput.h"
#include "platform/failure.h"
#include "platform/tcpstream.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QTabWidget>

#include <optional>

namespace XeloForm {

using Xelo::Receiver;
namespace Debug = Xelo::Debug;
namespace StatusReply = Xelo::StatusReply;
namespace Wire = Xelo::Wire;

namespace {

const QString kAll = QStringLiteral("ALL");
constexpr qsizetype kOverviewReadBytes = 2048;

void appendRow(QTableWidget *grid, const QStringList &cells)
{
    const int row = grid->rowCount();
    grid->insertRow(row);
    for (int c = 0; c < cells.size(); ++c)
        grid->setItem(row, c, new QTableWidgetItem(cells.at(c)));
}

void clearLabels(std::initializer_list<QLabel *> labels)
{
    for (QLabel *l : labels)
        l->setText(QString());
}

void clearGrids(std::initializer_list<QTableWidget *> grids)
{
    for (QTableWidget *g : grids)
        g->setRowCount(0);
}

// The debug line of a visit that ended early.
void visitEnded(Xelo::Dialogue::Ending ending, const QString &timeout)
{
    using Ending = Xelo::Dialogue::Ending;
    const QString failure = QStringLiteral("Get All Node Info failure! Error MSG:");
    switch (ending) {
    case Ending::Complete:
        break;
    case Ending::Silent:
    case Ending::OverBound:
        Debug::line(QStringLiteral("Get All Node Info time-out! Error MSG:") + timeout);
        break;
    case Ending::Closed:
        Debug::line(failure + QStringLiteral("the enclosure closed the connection"));
        break;
    case Ending::LoginRefused:
    case Ending::PasswordMissing:
        Debug::line(failure + QStringLiteral("the enclosure asked for the password again after %1 attempts")
                                  .arg(Xelo::Dialogue::kMaxPasswordSends));
        break;
    case Ending::ReplyTooLong:
        Debug::line(failure + QStringLiteral("reply longer than %1 characters without a prompt")
                                  .arg(Xelo::Dialogue::kMaxReplyChars));
        break;
    case Ending::Broken:
        break;
    }
}

} // namespace

// The overview's progress between its enclosures: "n of N" on the status
// strip, the rows so far painted, and Escape, which ends the overview once
// the current enclosure is done. While it runs every other input is held
// back, so no handler of the window can start inside the overview.
class Form1::OverviewProgress final : public QObject
{
public:
    explicit OverviewProgress(Form1 *window) : m_window(window)
    {
        QCoreApplication::instance()->installEventFilter(this);
    }
    ~OverviewProgress() override
    {
        QCoreApplication::instance()->removeEventFilter(this);
        if (!m_stopped)
            m_window->labOverviewProgress->setVisible(false);
    }
    Q_DISABLE_COPY_MOVE(OverviewProgress)

    // Before enclosure n of total; false once Escape has ended the overview.
    bool next(int n, int total)
    {
        if (n > 1) {
            m_window->paintNow();
            QCoreApplication::processEvents();
        }
        if (m_stopped) {
            m_window->labOverviewProgress->setText(
                QStringLiteral("Overview ended by Esc after %1 of %2").arg(n - 1).arg(total));
            return false;
        }
        m_window->labOverviewProgress->setText(QStringLiteral("Overview %1 of %2 (Esc ends it)").arg(n).arg(total));
        m_window->labOverviewProgress->setVisible(true);
        m_window->paintNow();
        return true;
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        switch (event->type()) {
        case QEvent::KeyPress:
            if (static_cast<QKeyEvent *>(event)->key() == Qt::Key_Escape)
                m_stopped = true;
            return true;
        case QEvent::KeyRelease:
        case QEvent::ShortcutOverride:
        case QEvent::Shortcut:
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::Wheel:
        case QEvent::ContextMenu:
        case QEvent::TouchBegin:
        case QEvent::TouchUpdate:
        case QEvent::TouchEnd:
            return true;
        case QEvent::Close:
            if (watched != m_window)
                return false;
            event->ignore(); // the window closes once the overview is done
            return true;
        default:
            return false;
        }
    }

private:
    Form1 *const m_window;
    bool m_stopped = false;
};

void Form1::ipListTree_BeforeSelect(QTreeWidgetItem *)
{
    labXeloGuiStatus->setText(QStringLiteral("Loading..."));
}

void Form1::ipListTree_AfterSelect(QTreeWidgetItem *node)
{
    const WaitCursor wait;
    try {
        const QString address = node ? node->text(0) : QString();
        if (FleetView::isRoot(node)) {
            // The fleet is Prometheus's to poll: no overview visits its thousands.
            labXeloGuiStatus->setText(QStringLiteral("FLEET: %1 enclosures watched by Prometheus").arg(node->childCount()));
            return;
        }
        if (address == kAll) {
            Debug::line(QStringLiteral("Select All node"));
            if (!hasPage(allTab))
                appendPage(allTab);
            btnRescan->setVisible(false);
            link.setNowConIp(QString());
            labConIp->clear();
            // No enclosure's replies may reach the labels while "ALL" is shown.
            link.closeConnection();
            emptyMailbox();
            for (QWidget *page : {phyTab, devTab, powerTab, tempTab, fanTab, voltageTab})
                removePage(page);
            clearGrids({phyGrid, deviceGrid, powerGrid, tempGrid, fanGrid, voltageGrid});
            clearLabels({labModel2, labSN2, labFW2});
            paintNow();
            getAllNodeInfo();
            return;
        }

        link.setNowConIp(address);
        labConIp->setText(address);
        removePage(allTab);
        for (QWidget *page : {devTab, phyTab, powerTab, tempTab, fanTab, voltageTab}) {
            if (!hasPage(page))
                appendPage(page);
        }
        clearGrids({allGrid, phyGrid, deviceGrid, powerGrid, tempGrid, fanGrid, voltageGrid});
        clearLabels({labModel2, labSN2, labFW2});
        emptyMailbox();
        paintNow();

        Xelo::EchoStatus answer = Xelo::EchoStatus::OtherFailure;
        try {
            answer = echo(address);
        } catch (const Xelo::EchoNotPermitted &) {
            labXeloGuiStatus->setText(QStringLiteral("ICMP echo not permitted"));
            throw;
        } catch (const std::exception &) {
            labXeloGuiStatus->setText(QStringLiteral("Not an address: ") + address);
            throw;
        }
        if (answer == Xelo::EchoStatus::Success) {
            Debug::line(QStringLiteral("Host Exists"));
            btnRescan->setVisible(true);
            link.ConnectSocket(address);
            watchConnection(address);
            if (link.isOpen())
                Receiver().setSendFinish(false);
            if (link.beginSequence()) {
                watchSequence(address);
                UpGridTimer_Tick();
            } else {
                labXeloGuiStatus->setText(QStringLiteral("Connection failed: ") + address);
            }
        } else {
            boxes().showText(this, QStringLiteral("Host: ") + address + QStringLiteral(" not exists."));
            labXeloGuiStatus->setText(QStringLiteral("Node Not Ready"));
            btnRescan->setVisible(false);
        }
    } catch (const std::exception &e) {
        Debug::line(QStringLiteral("After Selected Error MSG:") + Xelo::failureText(e));
    }
}

void Form1::getAllNodeInfo()
{
    QTreeWidgetItem *root = ipListTree->currentItem();
    if (!root)
        return;
    OverviewLogin login;
    visitAllNodes(root, login);
    // One box for the whole overview, however many enclosures asked.
    if (!login.addresses.isEmpty())
        boxes().showText(this, loginProblemText(login.addresses, login.problem));
}

void Form1::visitAllNodes(QTreeWidgetItem *root, OverviewLogin &login)
{
    OverviewProgress progress(this);
    try {
        const int total = root->childCount();
        for (int i = 0; i < total; ++i) {
            if (!progress.next(i + 1, total))
                break;
            const QString address = root->child(i)->text(0).trimmed();
            Debug::line(QStringLiteral("Get all node in node:") + address);
            if (echo(address) != Xelo::EchoStatus::Success)
                continue;

            Xelo::TcpStream socket;
            try {
                socket.connectTo(address, options().cliPort, options().overviewConnectTimeoutMs);
            } catch (const Xelo::Failure &e) {
                boxes().showText(this, QStringLiteral("Connection Failure! Error MSG:") + e.message());
                return;
            }
            if (!socket.isOpen())
                continue;
            // The rows name their enclosure; nowConIp stays empty, so neither
            // Rescan nor the monitor takes the last one for the window's.
            visitForOverview(socket, address, login);
        }
    } catch (const Xelo::EchoNotPermitted &e) {
        labXeloGuiStatus->setText(QStringLiteral("ICMP echo not permitted"));
        Debug::write(QStringLiteral("Get All Node Info failure! Error MSG:") + Xelo::failureText(e));
    } catch (const std::exception &e) {
        Debug::write(QStringLiteral("Get All Node Info failure! Error MSG:") + Xelo::failureText(e));
    }
}

// One enclosure's exchange (see Dialogue). A peer that goes silent, closes
// its side, keeps asking for the password or never ends its reply ends only
// its own visit; the overview goes on with the next enclosure.
void Form1::visitForOverview(Xelo::TcpStream &socket, const QString &address, OverviewLogin &login)
{
    using Xelo::Dialogue;
    Dialogue d(Dialogue::Role::Overview, Xelo::GUIConf().cliPassword(), options().monitor.pauseMs);
    const Xelo::Deadline deadline(options().overviewVisitTimeoutMs);
    QString timeout;
    Xelo::BlockingRun run;
    run.chunkBytes = kOverviewReadBytes;
    run.nextWaitMs = [&] {
        const int wait = deadline.remainingMs(options().overviewReadTimeoutMs);
        if (wait == 0)
            timeout = QStringLiteral("no reply within %1 ms").arg(options().overviewVisitTimeoutMs);
        return wait;
    };
    run.timedOut = [&](const Xelo::TimeoutFailure &e) {
        timeout = e.message();
        return Dialogue::Ending::Silent;
    };
    run.onAction = [&](const Dialogue::Action &a) {
        if (a.type == Dialogue::Action::Type::LoginProblem && !login.addresses.contains(address)) {
            login.addresses.append(address);
            login.problem = a.problem;
        } else if (a.type == Dialogue::Action::Type::Reply) {
            WriteGrid(a.text, address);
            labXeloGuiStatus->setText(QStringLiteral("GUI INFO"));
            socket.shutdown();
        }
    };
    visitEnded(Xelo::runBlocking(d, socket, run).end.ending, timeout);
}

void Form1::WriteGrid(const QString &text)
{
    WriteGrid(text, link.nowConIp());
}

void Form1::WriteGrid(const QString &text, const QString &address)
{
    try {
        Debug::line(QStringLiteral("\nInsert All Grid :") + Xelo::Wire::maskPassword(text));
        for (const StatusReply::Identity &r : StatusReply::identities(text))
            appendRow(allGrid, {address, r.model, r.serial, r.firmware});
    } catch (const std::exception &e) {
        Debug::line(QStringLiteral("Write Grid 2 Error MSG:") + Xelo::failureText(e));
    }
}

void Form1::UpGridTimer_Tick()
{
    using Slot = Receiver::Slot;
    using Xelo::Category;
    const auto refresh = Xelo::Variant::refresh();
    Receiver mailbox;
    // The slot a failing step took goes back unless a newer reply arrived.
    QList<std::pair<Slot, QString>> inProgress;
    auto takeSlot = [&](Slot s) {
        QString text = mailbox.take(s);
        inProgress = {{s, text}};
        return text;
    };

    try {
        if (mailbox.SendFinish())
            labXeloGuiStatus->setText(QStringLiteral("UG: Ready"));

        if (!mailbox.get(Slot::Info).isNull()) {
            const QString text = takeSlot(Slot::Info);
            Debug::line(QStringLiteral("\nInsert Info Label"));
            if (const auto fields = StatusReply::identityFields(text)) {
                if (fields->size() > 3)
                    throw Xelo::Failure(QStringLiteral("identity reply has %1 fields").arg(fields->size()));
                QLabel *labels[] = {labModel2, labSN2, labFW2};
                for (int i = 0; i < 3; ++i) {
                    if (i >= fields->size())
                        throw Xelo::Failure(QStringLiteral("identity reply has %1 fields").arg(fields->size()));
                    labels[i]->setText(fields->at(i).trimmed());
                }
            }
            inProgress.clear();
        }

        // Steps 2 to 6 share one shape: header line, empty grid, two-field rows,
        // and for the judged ones the rule after each record's row.
        struct Step
        {
            Slot slot;
            const char *header;
            QTableWidget *grid;
            std::optional<Category> judged;
        };
        const Step steps[] = {
            {Slot::Dev, "\nInsert device Grid", deviceGrid, std::nullopt},
            {Slot::Temp, "\nInsert temp Grid", tempGrid, Category::Temperature},
            {Slot::Fan, "\nInsert fan Grid:", fanGrid, Category::Fan},
            {Slot::Pwr, "\nInsert power Grid", powerGrid, Category::Power},
            {Slot::Voltage, "\nInsert voltage Grid", voltageGrid, Category::Voltage},
        };
        for (const Step &step : steps) {
            if (mailbox.get(step.slot).isNull())
                continue;
            const QString text = takeSlot(step.slot);
            // The fan step's line carries the whole reply.
            Debug::line(QString::fromLatin1(step.header) + (step.slot == Slot::Fan ? text : QString()));
            step.grid->setRowCount(0);
            const auto addRow = [&step](const QStringList &r) { appendRow(step.grid, {r.at(0), r.at(1).trimmed()}); };
            bool regionFound = false;
            if (step.judged) {
                // Each record's row stands before the rules act on it, so a
                // pass that fails midway leaves the rows up to that record.
                const Xelo::ReplyVerdict verdict = Xelo::EvaluateReply(*step.judged, text, refresh);
                for (const QStringList &r : verdict.records)
                    addRow(r);
                markOutOfLimit(step.grid, verdict);
                // What the refresh judges is the shown enclosure's (empty under "ALL").
                Xelo::ApplyReplyVerdict(*step.judged, verdict, refresh, link.nowConIp().trimmed());
                regionFound = verdict.regionFound;
            } else {
                for (const StatusReply::Pair &r : StatusReply::pairs(step.slot, text))
                    addRow(r.record());
            }
            if (step.slot == Slot::Fan || (step.slot == Slot::Voltage && regionFound))
                btnRescan->setVisible(true);
            inProgress.clear();
        }

        if (!mailbox.get(Slot::Link).isNull() && !mailbox.get(Slot::Phy).isNull()) {
            const QString linkText = mailbox.take(Slot::Link);
            const QString phyText = mailbox.take(Slot::Phy);
            inProgress = {{Slot::Link, linkText}, {Slot::Phy, phyText}};
            Debug::line(QStringLiteral("\nInsert phy grid"));
            const QStringList links = StatusReply::links(linkText);
            phyGrid->setRowCount(0);
            const auto counters = StatusReply::phys(phyText);
            for (qsizetype n = 0; n < counters.size(); ++n) {
                if (n >= links.size())
                    throw Xelo::Failure(QStringLiteral("no link state for PHY record %1").arg(n + 1));
                const StatusReply::Phy &c = counters.at(n);
                appendRow(phyGrid, {c.group, c.phy, c.errors[0], c.errors[1], c.errors[2], c.errors[3].trimmed(),
                                    links.at(n).trimmed()});
            }
            markLinksDown(phyGrid, phyGrid->columnOf(QStringLiteral("colLink")));
            inProgress.clear();
        }
    } catch (const std::exception &e) {
        for (const auto &[slot, text] : inProgress)
            mailbox.putBackIfEmpty(slot, text);
        Debug::line(QStringLiteral("Write Grid Error MSG:") + Xelo::failureText(e));
    }
}

} // namespace XeloForm
