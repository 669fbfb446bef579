#pragma once

#include "health.h"

#include "fleet/fleetpoller.h"

#include <QHash>
#include <QObject>
#include <QString>

#include <memory>

class QLineEdit;
class QTreeWidget;
class QTreeWidgetItem;

namespace XeloForm {

// The enclosures Prometheus watches, as a second root "FLEET" of the node
// tree beside "ALL": one node per target of the job, with the same health
// icon and tool tip as the console's own nodes, updated from the fleet
// poller's rounds (off the window's thread), and a filter box that finds an
// enclosure among thousands by address or model. Lives on the window's thread.
class FleetView final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(FleetView)

public:
    static inline const QString kRootText = QStringLiteral("FLEET");

    // filter is shown above the tree only while the fleet view is on.
    FleetView(QTreeWidget *tree, QLineEdit *filter, QObject *parent = nullptr);
    ~FleetView() override;

    // Starts or stops the view as the settings say (no Prometheus URL: off).
    void apply(const Xelo::Fleet::Settings &settings, int intervalMs = Xelo::Fleet::kPollIntervalMs);
    bool isOn() const { return m_on; }
    // After the tree was cleared and filled again with "ALL".
    void reattach();

    static bool isRoot(const QTreeWidgetItem *item);
    static bool isEnclosure(const QTreeWidgetItem *item);

    const Xelo::Fleet::Snapshot &last() const { return m_last; }
    // The fleet's Prometheus and Alertmanager, for acknowledging and history.
    Xelo::Fleet::Poller *poller() const { return m_poller.get(); }

    // The node health an enclosure of the fleet shows.
    static NodeHealth healthOf(const Xelo::Fleet::Enclosure &e);
    static QString toolTipOf(const Xelo::Fleet::Enclosure &e);

signals:
    // After every round: the snapshot, and the one line a failure gives
    // (empty when Prometheus and Alertmanager answered).
    void updated(const Xelo::Fleet::Snapshot &snapshot, const QString &failure);

private:
    void take(const Xelo::Fleet::Snapshot &snapshot);
    void filter(const QString &text);
    void showFilter(bool on);
    void addInSlices(QList<QTreeWidgetItem *> nodes);
    void flushPending();

    static constexpr int kNodesPerSlice = 1000;

    QTreeWidget *m_tree;
    QLineEdit *m_filter;
    QTreeWidgetItem *m_root = nullptr; // owned by the tree while attached
    QHash<QString, QTreeWidgetItem *> m_nodes;
    QList<QTreeWidgetItem *> m_pending; // made, not yet in the tree
    Xelo::Fleet::Snapshot m_last;
    std::unique_ptr<Xelo::Fleet::Poller> m_poller;
    bool m_on = false;
};

} // namespace XeloForm
