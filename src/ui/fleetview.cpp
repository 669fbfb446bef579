#include "fleetview.h"

#include <QLineEdit>
#include <QTimer>
#include <QTreeWidget>

namespace XeloForm {
namespace {

using Xelo::Fleet::Enclosure;
using State = NodeHealth::State;

// Marks the root and its children apart from the address list's nodes,
// whose text alone is the address.
constexpr int kKindRole = Qt::UserRole + 40;
constexpr int kModelRole = Qt::UserRole + 41;
constexpr int kRootKind = 1, kEnclosureKind = 2;

State stateOf(Enclosure::State s)
{
    switch (s) {
    case Enclosure::State::NotProbed: return State::NotPolled;
    case Enclosure::State::Healthy: return State::Healthy;
    case Enclosure::State::Alerting: return State::Alerting;
    case Enclosure::State::Absent: return State::Absent;
    case Enclosure::State::Refused: return State::Refused;
    case Enclosure::State::Silent: return State::Silent;
    case Enclosure::State::LoginFailed: return State::LoginFailed;
    case Enclosure::State::NotScraped: return State::Silent;
    }
    return State::NotPolled;
}

std::optional<Xelo::Category> categoryOf(const QString &check)
{
    if (check == QLatin1String("power"))
        return Xelo::Category::Power;
    if (check == QLatin1String("fan"))
        return Xelo::Category::Fan;
    if (check == QLatin1String("temperature"))
        return Xelo::Category::Temperature;
    if (check == QLatin1String("voltage"))
        return Xelo::Category::Voltage;
    return std::nullopt;
}

// Painted once per state: thousands of nodes share them.
QIcon cachedIcon(State state)
{
    static QHash<int, QIcon> icons; // the window's thread only
    auto it = icons.find(int(state));
    if (it == icons.end())
        it = icons.insert(int(state), iconOf(state));
    return *it;
}

// A fleet enclosure's node keeps what the last round said of it and makes its
// tool tip only when asked: a round over thousands then costs only the nodes
// whose icon changes.
class FleetNode final : public QTreeWidgetItem
{
public:
    explicit FleetNode(const Enclosure &e) : QTreeWidgetItem(QStringList{e.address}) { setData(0, kKindRole, kEnclosureKind); }

    QVariant data(int column, int role) const override
    {
        if (column == 0 && role == Qt::ToolTipRole)
            return FleetView::toolTipOf(m_enclosure);
        if (column == 0 && role == kModelRole)
            return m_enclosure.model;
        return QTreeWidgetItem::data(column, role);
    }

    void take(const Enclosure &e)
    {
        const bool newState = !m_shown || e.state != m_enclosure.state;
        m_enclosure = e;
        m_shown = true;
        if (newState)
            setIcon(0, cachedIcon(FleetView::healthOf(e).state));
    }

private:
    Enclosure m_enclosure;
    bool m_shown = false;
};

} // namespace

FleetView::FleetView(QTreeWidget *tree, QLineEdit *filter, QObject *parent)
    : QObject(parent), m_tree(tree), m_filter(filter)
{
    m_filter->setPlaceholderText(QStringLiteral("Find in FLEET (address or model)"));
    m_filter->setClearButtonEnabled(true);
    connect(m_filter, &QLineEdit::textChanged, this, &FleetView::filter);
    showFilter(false);
}

FleetView::~FleetView()
{
    // The poller's thread ends before the nodes its results would reach.
    m_poller.reset();
    qDeleteAll(m_pending);
}

void FleetView::apply(const Xelo::Fleet::Settings &settings, int intervalMs)
{
    m_on = settings.prometheus.isSet();
    if (!m_on) {
        m_poller.reset();
        if (m_root && m_tree->indexOfTopLevelItem(m_root) >= 0)
            delete m_tree->takeTopLevelItem(m_tree->indexOfTopLevelItem(m_root));
        m_root = nullptr;
        qDeleteAll(std::exchange(m_pending, {}));
        m_nodes.clear();
        m_last = {};
        showFilter(false);
        return;
    }
    reattach();
    showFilter(true);
    if (!m_poller)
        m_poller = std::make_unique<Xelo::Fleet::Poller>(this);
    m_poller->start(settings, [this](const Xelo::Fleet::Snapshot &s) { take(s); }, intervalMs);
}

void FleetView::reattach()
{
    if (!m_on)
        return;
    if (m_root && m_tree->indexOfTopLevelItem(m_root) >= 0)
        return;
    // The tree's clear() deleted the old root with its nodes, but not those
    // still waiting for their slice.
    qDeleteAll(std::exchange(m_pending, {}));
    m_root = new QTreeWidgetItem(QStringList{kRootText});
    m_root->setData(0, kKindRole, kRootKind);
    m_nodes.clear();
    m_tree->addTopLevelItem(m_root);
    if (!m_last.enclosures.isEmpty())
        take(m_last);
}

bool FleetView::isRoot(const QTreeWidgetItem *item)
{
    return item && item->data(0, kKindRole).toInt() == kRootKind;
}

bool FleetView::isEnclosure(const QTreeWidgetItem *item)
{
    return item && item->data(0, kKindRole).toInt() == kEnclosureKind;
}

NodeHealth FleetView::healthOf(const Enclosure &e)
{
    NodeHealth h;
    h.state = stateOf(e.state);
    h.polledAt = e.lastProbe.toLocalTime();
    for (const QString &check : e.failedChecks) {
        if (const std::optional<Xelo::Category> c = categoryOf(check))
            h.alerting.append(*c);
    }
    std::sort(h.alerting.begin(), h.alerting.end());
    h.failing = e.alerts;
    return h;
}

QString FleetView::toolTipOf(const Enclosure &e)
{
    QString tip = XeloForm::toolTipOf(healthOf(e));
    if (e.state == Enclosure::State::NotScraped)
        tip = QStringLiteral("Not scraped: Prometheus gets no answer from the exporter");
    QStringList lines{tip, QStringLiteral("From Prometheus")};
    if (!e.model.isEmpty())
        lines << QStringLiteral("Model: %1, serial %2, firmware %3").arg(e.model, e.serial, e.firmware);
    if (!e.detail.isEmpty())
        lines << e.detail;
    return lines.join(QLatin1Char('\n'));
}

void FleetView::take(const Xelo::Fleet::Snapshot &snapshot)
{
    QString failure = snapshot.prometheusError;
    if (!snapshot.alertmanagerError.isEmpty())
        failure += (failure.isEmpty() ? QString() : QStringLiteral("; ")) + snapshot.alertmanagerError;
    flushPending();
    // Without Prometheus nothing new is known: the last picture stays.
    if (snapshot.prometheusError.isEmpty() && m_root) {
        m_last = snapshot;
        QHash<QString, QTreeWidgetItem *> kept;
        QList<QTreeWidgetItem *> added;
        kept.reserve(snapshot.enclosures.size());
        for (const Enclosure &e : snapshot.enclosures) {
            auto *node = static_cast<FleetNode *>(m_nodes.take(e.address));
            if (!node) {
                node = new FleetNode(e);
                added << node;
            }
            node->take(e);
            kept.insert(e.address, node);
        }
        for (QTreeWidgetItem *gone : std::as_const(m_nodes))
            delete gone;
        m_nodes = std::move(kept);
        // The rounds come in address order; only nodes added to a filled
        // root need placing among the others.
        if (m_root->childCount() > 0 && !added.isEmpty()) {
            m_root->addChildren(added);
            m_root->sortChildren(0, Qt::AscendingOrder);
        } else {
            addInSlices(added);
        }
        if (!m_filter->text().isEmpty())
            filter(m_filter->text());
    } else {
        m_last.prometheusError = snapshot.prometheusError;
        m_last.alertmanagerError = snapshot.alertmanagerError;
    }
    emit updated(m_last, failure);
}

void FleetView::addInSlices(QList<QTreeWidgetItem *> nodes)
{
    // A first round of thousands is added a slice per turn of the event
    // loop, so the window answers between them.
    if (nodes.isEmpty() || !m_root)
        return;
    const QList<QTreeWidgetItem *> now = nodes.mid(0, kNodesPerSlice);
    m_root->addChildren(now);
    m_pending = nodes.mid(kNodesPerSlice);
    if (!m_pending.isEmpty())
        QTimer::singleShot(0, this, [this] { addInSlices(std::exchange(m_pending, {})); });
}

void FleetView::flushPending()
{
    if (!m_pending.isEmpty() && m_root)
        m_root->addChildren(std::exchange(m_pending, {}));
}

void FleetView::filter(const QString &text)
{
    if (!m_root)
        return;
    const QString needle = text.trimmed();
    for (int i = 0; i < m_root->childCount(); ++i) {
        QTreeWidgetItem *node = m_root->child(i);
        const bool shown = needle.isEmpty() || node->text(0).contains(needle, Qt::CaseInsensitive)
            || node->data(0, kModelRole).toString().contains(needle, Qt::CaseInsensitive);
        if (node->isHidden() == shown)
            node->setHidden(!shown);
    }
    if (!needle.isEmpty())
        m_root->setExpanded(true);
}

void FleetView::showFilter(bool on)
{
    // The filter takes its line off the top of the tree, only while shown,
    // so the window without the fleet view keeps its layout.
    QRect tree = m_tree->geometry();
    const int h = m_filter->sizeHint().height();
    if (on && !m_filter->property("placed").toBool()) {
        m_filter->setGeometry(tree.x(), tree.y(), tree.width(), h);
        m_tree->setGeometry(tree.x(), tree.y() + h, tree.width(), tree.height() - h);
        m_filter->setProperty("placed", true);
    } else if (!on && m_filter->property("placed").toBool()) {
        m_tree->setGeometry(tree.x(), tree.y() - h, tree.width(), tree.height() + h);
        m_filter->setProperty("placed", false);
    }
    m_filter->setVisible(on);
}

} // namespace XeloForm
