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

#include "platform/posting.h"

#include <QCoreApplication>
#include <QLabel>
#include <QPushButton>
#include <QScopeGuard>
#include <QShortcut>
#include <QTabWidget>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

namespace XeloForm {

using Xelo::Receiver;
namespace Debug = Xelo::Debug;
namespace StatusReply = Xelo::StatusReply;
namespace Wire = Xelo::Wire;

namespace {

const QString kAll = QStringLiteral("ALL");
// Upper limit for a single read, not for a reply: a longer reply arrives in several chunks, which
// the Dialogue is fed one by one.
constexpr qsizetype kOverviewReadBytes = 2048;

// Adds the cells as a new last row. The table takes ownership of the items, so nothing here has to
// be deleted.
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

// Setting the row count to 0 deletes the items but keeps the columns and their headers, which are
// set up once when the window is built.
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
    // Both endings print the same line; the caller's timeout text tells them apart. It holds the
    // receive failure's message after a silent read, or "no reply within N ms" when the whole
    // visit ran out of time.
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

namespace {

// The rows of one enclosure's identity reply, with its debug line.
QList<QStringList> gridRows(const QString &text, const QString &address)
{
    QList<QStringList> rows;
    try {
        Debug::line(QStringLiteral("\nInsert All Grid :") + Xelo::Wire::maskPassword(text));
        for (const StatusReply::Identity &r : StatusReply::identities(text))
            rows.append({address, r.model, r.serial, r.firmware});
    } catch (const std::exception &e) {
        Debug::line(QStringLiteral("Write Grid 2 Error MSG:") + Xelo::failureText(e));
    }
    return rows;
}

// What one overview's worker shares with the window.
//
// Threads: the worker calls watch, unwatch, pause, waitForBox and stopped;
// the UI thread calls stop and boxClosed. Each call takes m_mutex once and
// does no I/O under it; stop shuts the watched connection down after it has
// let go, which wakes the worker's blocked read. The connection is shared,
// so its descriptor outlives a shutdown that races the worker's release.
class OverviewRun final
{
public:
    OverviewRun() = default;
    Q_DISABLE_COPY_MOVE(OverviewRun)

    void stop()
    {
        std::shared_ptr<Xelo::TcpStream> stream;
        {
            const std::lock_guard lock(m_mutex);
            m_stopped = true;
            stream = m_stream;
        }
        m_wake.notify_all();
        if (stream)
            stream->shutdown();
    }

    bool stopped() const
    {
        const std::lock_guard lock(m_mutex);
        return m_stopped;
    }

    // The connection a visit reads from; false once stopped.
    bool watch(std::shared_ptr<Xelo::TcpStream> stream)
    {
        const std::lock_guard lock(m_mutex);
        if (m_stopped)
            return false;
        m_stream = std::move(stream);
        return true;
    }

    void unwatch()
    {
        std::shared_ptr<Xelo::TcpStream> released;
        const std::lock_guard lock(m_mutex);
        released.swap(m_stream);
    }

    // A pause after a line sent, cut short by stop.
    void pause(int ms)
    {
        std::unique_lock lock(m_mutex);
        m_wake.wait_for(lock, std::chrono::milliseconds(ms), [this] { return m_stopped; });
    }

    // Before the box is posted to the window.
    void boxOpening()
    {
        const std::lock_guard lock(m_mutex);
        m_boxOpen = true;
    }

    void boxClosed()
    {
        {
            const std::lock_guard lock(m_mutex);
            m_boxOpen = false;
        }
        m_wake.notify_all();
    }

    void waitForBox()
    {
        std::unique_lock lock(m_mutex);
        m_wake.wait(lock, [this] { return !m_boxOpen || m_stopped; });
    }

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_stopped = false;
    bool m_boxOpen = false;
    std::shared_ptr<Xelo::TcpStream> m_stream;
};

// The line of a visit cut by one of its two bounds.
QString visitBound(int visitMs)
{
    return QStringLiteral("the visit took longer than %1 ms").arg(visitMs);
}

} // namespace

// The overview on the window's side: its worker visits the enclosures one
// after the other; the window gets each step as a queued call, in order:
// the progress before each enclosure, the rows, a box the visit waits for,
// the ending. Escape (or the window's close) ends it at once: the worker's
// connection is shut down, and what it still posts is dropped. While it runs
// the tree takes no input, so no selection or second overview starts; boxes
// and dialogs take theirs.
class Form1::Overview final
{
public:
    explicit Overview(Form1 *window) : m_window(window)
    {
        m_escape = new QShortcut(QKeySequence(Qt::Key_Escape), window);
        m_escape->setContext(Qt::WindowShortcut);
        m_escape->setEnabled(false);
        QObject::connect(m_escape, &QShortcut::activated, window, [this] { end(Reason::Escape); });
    }
    ~Overview()
    {
        delete m_escape;
        if (m_run)
            m_run->stop();
        if (m_thread.joinable())
            m_thread.join();
    }
    Q_DISABLE_COPY_MOVE(Overview)

    enum class Reason { Done, Escape, Close };

    bool running() const { return m_run != nullptr; }

    void start(const QStringList &addresses)
    {
        if (running() || addresses.isEmpty())
            return;
        m_run = std::make_shared<OverviewRun>();
        m_total = int(addresses.size());
        m_loginAddresses.clear();
        visiting(1);
        m_window->labOverviewProgress->setVisible(true);
        m_treeHadFocus = m_window->ipListTree->hasFocus();
        m_window->ipListTree->setEnabled(false);
        m_escape->setEnabled(true);
        // A stopped run may still finish an echo: the next one waits for it
        // on its own thread, not on the window's.
        std::thread previous = std::move(m_thread);
        m_thread = std::thread([previous = std::move(previous), window = m_window, run = m_run, addresses]() mutable {
            if (previous.joinable())
                previous.join();
            work(window, run, addresses);
        });
    }

    void end(Reason reason)
    {
        if (!m_run)
            return;
        m_run->stop();
        m_run.reset();
        m_escape->setEnabled(false);
        m_window->labOverviewProgress->setVisible(false);
        m_window->ipListTree->setEnabled(true);
        if (m_treeHadFocus)
            m_window->ipListTree->setFocus(Qt::OtherFocusReason);
        if (reason == Reason::Escape)
            Debug::line(QStringLiteral("Overview ended by Esc at %1 of %2").arg(m_current).arg(m_total));
        // One box for the whole overview, however many enclosures asked.
        if (reason != Reason::Close && !m_loginAddresses.isEmpty())
            m_window->boxes().showText(m_window, m_window->loginProblemText(m_loginAddresses, m_loginProblem));
    }

private:
    struct Finish
    {
        bool echoPermitted = false;
        bool echoNotPermitted = false;
    };

    // Runs fn on the window's thread if run is still the window's overview.
    template<typename F>
    static void post(Form1 *window, const std::shared_ptr<OverviewRun> &run, F &&fn)
    {
        Xelo::postTo(window, [window, run, fn = std::forward<F>(fn)]() mutable {
            Overview *o = window->m_overview.get();
            if (o && o->m_run == run)
                fn(*o);
        });
    }

    // The worker's body: the visits in list order.
    static void work(Form1 *window, const std::shared_ptr<OverviewRun> &run, const QStringList &addresses)
    {
        const Form1Options &options = window->options();
        Finish finish;
        try {
            for (int i = 0; i < addresses.size() && !run->stopped(); ++i) {
                const QString &address = addresses.at(i);
                post(window, run, [n = i + 1](Overview &o) { o.visiting(n); });
                Debug::line(QStringLiteral("Get all node in node:") + address);
                const Xelo::EchoStatus answer = options.echo(address, options.echoTimeoutMs);
                finish.echoPermitted = true;
                if (answer != Xelo::EchoStatus::Success || run->stopped())
                    continue;

                auto socket = std::make_shared<Xelo::TcpStream>();
                try {
                    socket->connectTo(address, options.cliPort, options.overviewConnectTimeoutMs);
                } catch (const Xelo::Failure &e) {
                    if (run->stopped())
                        break;
                    // The visit waits until the operator has read it.
                    run->boxOpening();
                    const QString text = QStringLiteral("Connection Failure! Error MSG:") + e.message();
                    Xelo::postTo(window, [window, run, text] {
                        Overview *o = window->m_overview.get();
                        if (o && o->m_run == run)
                            window->boxes().showText(window, text);
                        run->boxClosed();
                    });
                    // Once it is read, the overview ends there: the enclosures
                    // after a refusing one are not visited.
                    run->waitForBox();
                    break;
                }
                // The rows name their enclosure; nowConIp stays empty, so
                // neither Rescan nor the monitor takes the last one for the window's.
                if (!socket->isOpen() || !run->watch(socket))
                    continue;
                const auto release = qScopeGuard([&] { run->unwatch(); });
                visit(window, run, *socket, address);
            }
        } catch (const Xelo::EchoNotPermitted &e) {
            finish.echoNotPermitted = true;
            Debug::write(QStringLiteral("Get All Node Info failure! Error MSG:") + Xelo::failureText(e));
        } catch (const std::exception &e) {
            // A read cut by Escape is no failure of the enclosure's.
            if (!run->stopped())
                Debug::write(QStringLiteral("Get All Node Info failure! Error MSG:") + Xelo::failureText(e));
        }
        post(window, run, [finish](Overview &o) { o.finished(finish); });
    }

    // One enclosure's exchange (see Dialogue). A peer that goes silent,
    // closes its side, keeps asking for the password or never ends its reply
    // ends only its own visit; the overview goes on with the next enclosure.
    static void visit(Form1 *window, const std::shared_ptr<OverviewRun> &run, Xelo::TcpStream &socket,
                      const QString &address)
    {
        using Xelo::Dialogue;
        const Form1Options &options = window->options();
        Dialogue d(Dialogue::Role::Overview, Xelo::GUIConf().cliPassword(), options.monitor.pauseMs);
        const Xelo::Deadline deadline(options.overviewVisitTimeoutMs);
        QString timeout;
        int wait = 0;
        Xelo::BlockingRun blocking;
        blocking.chunkBytes = kOverviewReadBytes;
        blocking.nextWaitMs = [&] {
            wait = deadline.remainingMs(options.overviewReadTimeoutMs);
            if (wait == 0)
                timeout = visitBound(options.overviewVisitTimeoutMs);
            return wait;
        };
        // A read shortened by the visit's bound names that bound, not its own wait.
        blocking.timedOut = [&](const Xelo::TimeoutFailure &e) {
            if (wait < options.overviewReadTimeoutMs) {
                timeout = visitBound(options.overviewVisitTimeoutMs);
                return Dialogue::Ending::OverBound;
            }
            timeout = e.message();
            return Dialogue::Ending::Silent;
        };
        blocking.pauseMs = [&](int ms) {
            run->pause(ms);
            return 0;
        };
        blocking.onAction = [&](const Dialogue::Action &a) {
            if (a.type == Dialogue::Action::Type::LoginProblem) {
                post(window, run, [address, problem = a.problem](Overview &o) { o.loginProblem(address, problem); });
            } else if (a.type == Dialogue::Action::Type::Reply) {
                post(window, run, [rows = gridRows(a.text, address)](Overview &o) { o.rows(rows); });
                socket.shutdown();
            }
        };
        const Xelo::BlockingEnd end = Xelo::runBlocking(d, socket, blocking);
        if (!run->stopped())
            visitEnded(end.end.ending, timeout);
    }

    // Window's thread: the steps the worker posts.
    void visiting(int n)
    {
        m_current = n;
        m_window->labOverviewProgress->setText(
            QStringLiteral("Overview %1 of %2 (Esc ends it)").arg(n).arg(m_total));
    }

    void rows(const QList<QStringList> &rows)
    {
        for (const QStringList &r : rows)
            appendRow(m_window->allGrid, r);
        m_window->labXeloGuiStatus->setText(QStringLiteral("GUI INFO"));
    }

    void loginProblem(const QString &address, Xelo::LoginProblem problem)
    {
        if (m_loginAddresses.contains(address))
            return;
        m_loginAddresses.append(address);
        m_loginProblem = problem;
    }

    void finished(const Finish &finish)
    {
        if (finish.echoPermitted)
            m_window->m_echoPermitted = true;
        end(Reason::Done);
        if (finish.echoNotPermitted) {
            m_window->labXeloGuiStatus->setText(QStringLiteral("ICMP echo not permitted"));
            m_window->showEchoNotPermitted();
        }
    }

    Form1 *const m_window;
    QShortcut *m_escape = nullptr;
    std::shared_ptr<OverviewRun> m_run; // null: none runs
    std::thread m_thread;               // the last run's worker
    int m_total = 0;
    int m_current = 0;
    bool m_treeHadFocus = false;
    QStringList m_loginAddresses;
    Xelo::LoginProblem m_loginProblem = Xelo::LoginProblem::Missing;
};

void Form1::ipListTree_BeforeSelect(QTreeWidgetItem *)
{
    if (!overviewRunning())
        labXeloGuiStatus->setText(QStringLiteral("Loading..."));
}

void Form1::ipListTree_AfterSelect(QTreeWidgetItem *node)
{
    // The tree takes no input meanwhile; a change made by code starts nothing.
    if (overviewRunning())
        return;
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
    if (!root || overviewRunning())
        return;
    QStringList addresses;
    for (int i = 0; i < root->childCount(); ++i)
        addresses << root->child(i)->text(0).trimmed();
    if (!m_overview)
        m_overview = std::make_shared<Overview>(this);
    m_overview->start(addresses);
}

bool Form1::overviewRunning() const
{
    return m_overview && m_overview->running();
}

void Form1::endOverview()
{
    if (m_overview)
        m_overview->end(Overview::Reason::Close);
}

void Form1::WriteGrid(const QString &text)
{
    WriteGrid(text, link.nowConIp());
}

void Form1::WriteGrid(const QString &text, const QString &address)
{
    for (const QStringList &row : gridRows(text, address))
        appendRow(allGrid, row);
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
