// The Problems list in the main window: its dock, menu command, status strip
// marks, and the tree it selects in.
#include "form1.h"

#include "dialogstyle.h"
#include "problemspanel.h"

#include <QAction>
#include <QGuiApplication>
#include <QLabel>
#include <QMenu>
#include <QScreen>
#include <QStatusBar>
#include <QTableView>
#include <QToolButton>

namespace XeloForm {
namespace {

// The list's height when it first opens below the window's fixed pages.
constexpr int kProblemsDockHeight = 180;

} // namespace

void Form1::buildProblems()
{
    problemsPanel = new ProblemsPanel(Xelo::Acknowledged::kFileName, this);
    addDockWidget(Qt::BottomDockWidgetArea, problemsPanel);
    problemsPanel->hide();

    problemsToolStripMenuItem = new QAction(QStringLiteral("Problems..."), this);
    problemsToolStripMenuItem->setObjectName(QStringLiteral("problemsToolStripMenuItem"));
    tsEvent->insertAction(historyToolStripMenuItem, problemsToolStripMenuItem);
    connect(problemsToolStripMenuItem, &QAction::triggered, this, &Form1::showProblems);
    connect(problemsPanel->btnProblems, &QToolButton::clicked, this, &Form1::showProblems);

    // Left of the monitor's state, which keeps the strip's right end.
    statusStrip1->removeWidget(labMonitorState);
    statusStrip1->addPermanentWidget(problemsPanel->btnProblems);
    statusStrip1->addPermanentWidget(problemsPanel->labAlertDelivery);
    statusStrip1->addPermanentWidget(labMonitorState);
    labMonitorState->show();
    problemsPanel->btnProblems->setFixedHeight(statusStrip1->height() - 2);

    connect(problemsPanel, &ProblemsPanel::enclosureActivated, this, &Form1::selectEnclosure);
    connect(problemsPanel, &ProblemsPanel::acknowledgementsChanged, this, &Form1::applyHealthToAll);
}

void Form1::showProblems()
{
    if (!problemsPanel->isVisible()) {
        // The pages keep their size: the window grows by the list, as far as the screen allows.
        const int grow = problemsPanel->isFloating() ? 0 : kProblemsDockHeight;
        problemsPanel->show();
        if (grow > 0) {
            resizeDocks({problemsPanel}, {kProblemsDockHeight}, Qt::Vertical);
            resize(width(), height() + grow);
            fitToScreen(this);
        }
    }
    problemsPanel->raise();
    problemsPanel->problemsView->setFocus(Qt::ShortcutFocusReason);
}

void Form1::selectEnclosure(const QString &address)
{
    QTreeWidgetItem *root = ipListTree->topLevelItem(0);
    for (int i = 0; root && i < root->childCount(); ++i) {
        if (root->child(i)->text(0).trimmed() == address) {
            ipListTree->setCurrentItem(root->child(i));
            return;
        }
    }
}

void Form1::applyHealthToAll() const
{
    QTreeWidgetItem *root = ipListTree->topLevelItem(0);
    for (int i = 0; root && i < root->childCount(); ++i)
        applyHealth(root->child(i));
}

} // namespace XeloForm
