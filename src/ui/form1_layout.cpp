// The main window's controls, their geometry and the wiring of their events.
#include "form1.h"

#include "fleetview.h"

#include "dialogstyle.h"

#include <QAction>
#include <QFrame>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QScrollArea>
#include <QLineEdit>
#include <QStatusBar>
#include <QTabWidget>
#include <QTimer>

namespace XeloForm {
namespace {

// Design geometry: pixels of the window's client area, menu strip included.
constexpr int kClientWidth = 819;
// Menu and status strip are part of this height, so the content widget gets 530 - 24 - 22 = 484
// pixels.
constexpr int kClientHeight = 530;
// Used three times: as the menu bar's fixed height, as the share taken off the content's height,
// and as the offset top() subtracts. The three must agree, or the controls shift against the menu.
constexpr int kMenuHeight = 24;
constexpr int kStatusHeight = 22;

// Installed substitute for the original CJK header face.
const QString kCjkFamily = QStringLiteral("AR PL UMing TW");
// The system colour of an active caption's gradient end.
const QColor kActiveCaptionGradient(185, 209, 234);

// The size is in points and may be a fraction, such as the 8.25 of the identity panel.
QFont makeFont(const QString &family, qreal points, bool bold = false)
{
    QFont f(family);
    f.setPointSizeF(points);
    f.setBold(bold);
    return f;
}

// A top-level control's design rectangle inside the content area below the menu.
QRect top(int x, int y, int w, int h) { return QRect(x, y - kMenuHeight, w, h); }

// Makes one page's grid as a child of that page, which then owns it. The position is fixed and no
// layout is involved, so the grid does not follow a change of the page's size.
XeloGrid *makeGrid(QWidget *page, const QString &name, const QList<XeloGrid::Column> &columns,
                   const QFont &headerFont, bool readOnly)
{
    auto *grid = new XeloGrid(columns, page);
    grid->setObjectName(name);
    // The same rectangle for each page's grid. Its right edge is at 5 + 585 = 590, inside the tab
    // control's width of 617.
    grid->setGeometry(5, 11, 585, 417);
    grid->horizontalHeader()->setFont(headerFont);
    // Stops only editing by the user; code can still fill the cells.
    if (readOnly)
        grid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    return grid;
}

// Makes a fixed bold caption whose size follows its text. The font is set before adjustSize,
// because the size is computed from the font in force at that moment.
QLabel *caption(QWidget *parent, const QString &name, const QString &text, int x, int y)
{
    auto *l = new QLabel(text, parent);
    l->setObjectName(name);
    l->setFont(makeFont(QStringLiteral("Arial"), 8.25, true));
    l->move(x, y);
    l->adjustSize();
    return l;
}

// Makes the field beside a caption. It gets a given rectangle instead of one fitted to its text,
// because the text arrives later and changes with the selected enclosure.
ElidedLabel *value(QWidget *parent, const QString &name, const QRect &r)
{
    auto *l = new ElidedLabel(parent);
    l->setObjectName(name);
    l->setFont(makeFont(QStringLiteral("Arial"), 8.25));
    l->setGeometry(r);
    return l;
}

} // namespace

// Adds a page and remembers its caption. QTabWidget drops a tab's text when the tab is removed but
// leaves the page alive, and ipListTree_AfterSelect takes pages out and puts them back, so the
// caption has to be kept elsewhere.
QWidget *Form1::addPage(QWidget *page, const QString &name, const QString &caption)
{
    page->setObjectName(name);
    m_pageCaptions.insert(page, caption);
    tabControl->addTab(page, caption);
    return page;
}

// Builds the window from the outside in: the scroll area and its content first, then the controls
// on them, and the event wiring last.
void Form1::InitializeComponent()
{
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(QStringLiteral("Xelo GUI"));

    // Everything below the menu sits at fixed positions on one content widget;
    // the scroll area shows scroll bars when the window is smaller than it.
    auto *scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("clientArea"));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(false);
    // Not a focus stop: the window opens with the tree focused.
    scroll->setFocusPolicy(Qt::NoFocus);
    // The workspace colour as the area's window colour; the tree and the tab
    // control take the ordinary one back for themselves and their pages.
    const QColor normalWindow = scroll->palette().color(QPalette::Window);
    {
        // Child widgets inherit this palette, which is why the ordinary window colour was read
        // before the change and is handed to buildTabs and buildTree.
        QPalette p = scroll->palette();
        p.setColor(QPalette::Window, p.color(QPalette::Dark));
        scroll->setPalette(p);
    }
    // Made without a parent; setWidget below hands it to the scroll area.
    auto *content = new QWidget;
    content->setObjectName(QStringLiteral("clientContent"));
    // 819 by 484 pixels, the design size less the two strips.
    content->setFixedSize(kClientWidth, kClientHeight - kMenuHeight - kStatusHeight);
    content->setAutoFillBackground(true);
    scroll->setWidget(content);
    setCentralWidget(scroll);

    // The order matters. buildProblems moves a label of the status strip and inserts its command
    // before one made by buildMenu; buildFleet connects the view made in buildTree and the panel
    // made in buildProblems; wireEvents connects controls from several of these steps.
    buildStatusStrip();
    buildIdentityPanel(content);
    buildTabs(content, normalWindow);
    buildTree(content, normalWindow);
    buildMenu();
    buildProblems();
    buildFleet();
    wireEvents();
}

// Makes the strip's labels. The general status text goes to the left with addWidget; the other
// three are permanent widgets, which sit at the right and are not covered by temporary messages.
void Form1::buildStatusStrip()
{
    statusStrip1 = new QStatusBar(this);
    statusStrip1->setObjectName(QStringLiteral("statusStrip1"));
    statusStrip1->setFixedHeight(kStatusHeight);
    labXeloGuiStatus = new QLabel(statusStrip1);
    labXeloGuiStatus->setObjectName(QStringLiteral("labXeloGuiStatus"));
    labXeloGuiStatus->setFont(makeFont(QStringLiteral("Arial"), 9));
    labXeloGuiStatus->setFrameShape(QFrame::NoFrame);
    statusStrip1->addWidget(labXeloGuiStatus);
    labMonitorState = new QLabel(statusStrip1);
    labMonitorState->setObjectName(QStringLiteral("labMonitorState"));
    labMonitorState->setFont(makeFont(QStringLiteral("Arial"), 9));
    labMonitorState->setFrameShape(QFrame::NoFrame);
    labOverviewProgress = new QLabel(statusStrip1);
    labOverviewProgress->setObjectName(QStringLiteral("labOverviewProgress"));
    labOverviewProgress->setFont(makeFont(QStringLiteral("Arial"), 9));
    // Shown by Overview::start and hidden again by Overview::end.
    labOverviewProgress->setVisible(false);
    labFleetState = new QLabel(statusStrip1);
    labFleetState->setObjectName(QStringLiteral("labFleetState"));
    labFleetState->setFont(makeFont(QStringLiteral("Arial"), 9));
    labFleetState->setVisible(false);
    // Permanent widgets stand from left to right in the order they are added. buildProblems later
    // takes labMonitorState out and adds it again behind its own two, so that it stays at the
    // right end.
    statusStrip1->addPermanentWidget(labOverviewProgress);
    statusStrip1->addPermanentWidget(labFleetState);
    statusStrip1->addPermanentWidget(labMonitorState);
    setStatusBar(statusStrip1);
}

// Model, serial number, firmware and Rescan, above the tree.
void Form1::buildIdentityPanel(QWidget *content)
{
    // A plain frame without a layout; its children are placed by hand below.
    flowLayoutPanel1 = new QFrame(content);
    flowLayoutPanel1->setObjectName(QStringLiteral("flowLayoutPanel1"));
    // top() takes off the menu's height, so the panel starts at y = 31 - 24 = 7 in the content
    // widget.
    flowLayoutPanel1->setGeometry(top(0, 31, 188, 100));
    flowLayoutPanel1->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    flowLayoutPanel1->setLineWidth(2);
    {
        // Tooltip colours for background and text. They are set as a pair so the text stays
        // readable under any colour scheme, and the background is painted only because
        // autoFillBackground is switched on as well.
        QPalette p = flowLayoutPanel1->palette();
        p.setColor(QPalette::Window, p.color(QPalette::ToolTipBase));
        p.setColor(QPalette::WindowText, p.color(QPalette::ToolTipText));
        flowLayoutPanel1->setPalette(p);
        flowLayoutPanel1->setAutoFillBackground(true);
    }
    // Child positions count from the frame's outer corner, so its border is added to each of them.
    // Read after the style and line width are set, because they determine it: a border of 2 puts
    // the first caption at 5, 5. The rows follow 22 pixels apart, at 3, 25, 47 and 69.
    const int b = flowLayoutPanel1->frameWidth();
    labModel = caption(flowLayoutPanel1, QStringLiteral("labModel"), QStringLiteral("Model :"), b + 3, b + 3);
    labModel2 = value(flowLayoutPanel1, QStringLiteral("labModel2"), QRect(b + 56, b + 3, 109, 16));
    labSN = caption(flowLayoutPanel1, QStringLiteral("labSN"), QStringLiteral("S/N :"), b + 3, b + 25);
    labSN2 = value(flowLayoutPanel1, QStringLiteral("labSN2"), QRect(b + 39, b + 25, 134, 16));
    labFW = caption(flowLayoutPanel1, QStringLiteral("labFW"), QStringLiteral("F/W :"), b + 3, b + 47);
    labFW2 = value(flowLayoutPanel1, QStringLiteral("labFW2"), QRect(b + 41, b + 47, 100, 16));
    btnRescan = new QPushButton(QStringLiteral("Rescan"), flowLayoutPanel1);
    btnRescan->setObjectName(QStringLiteral("btnRescan"));
    // At least 146 pixels wide, and wider if the style or font needs more for the text.
    btnRescan->setGeometry(b + 3, b + 69, qMax(146, btnRescan->sizeHint().width()), 25);
}

// The tab control with its pages and grids.
void Form1::buildTabs(QWidget *content, const QColor &normalWindow)
{
    tabControl = new QTabWidget(content);
    tabControl->setObjectName(QStringLiteral("tabControl"));
    tabControl->setGeometry(top(190, 31, 617, 462));
    {
        // Gives the pages back the ordinary window colour; otherwise they would inherit the dark
        // one of the scroll area.
        QPalette p = tabControl->palette();
        p.setColor(QPalette::Window, normalWindow);
        tabControl->setPalette(p);
    }
    const QFont cjk = makeFont(kCjkFamily, 9);
    using C = XeloGrid::Column;

    // The page is made without a parent; adding it as a tab gives it one.
    allTab = addPage(new QWidget, QStringLiteral("allTab"), QStringLiteral("ALL"));
    // appendRow fills cells by position, so the columns must keep the order in which gridRows
    // builds its rows: address, model, serial number, firmware.
    allGrid = makeGrid(allTab, QStringLiteral("allGrid"),
                       {C{QStringLiteral("colIp"), QStringLiteral("IP"), 100, false},
                        C{QStringLiteral("colModel"), QStringLiteral("Model")},
                        C{QStringLiteral("colSn"), QStringLiteral("S/N")},
                        C{QStringLiteral("colFw"), QStringLiteral("F/W Ver.")}},
                       cjk, true);
    allGrid->verticalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);

    devTab = addPage(new QWidget, QStringLiteral("devTab"), QStringLiteral("DEVICE"));
    // Like the other two-column grids, filled by UpGridTimer_Tick with the two fields of each
    // record, in this order.
    deviceGrid = makeGrid(devTab, QStringLiteral("deviceGrid"),
                          {C{QStringLiteral("colDevice"), QStringLiteral("Device")},
                           C{QStringLiteral("colStatus"), QStringLiteral("Status"), 100, false}},
                          cjk, true);

    phyTab = addPage(new QWidget, QStringLiteral("phyTab"), QStringLiteral("PHY"));
    // The order is that of the rows in UpGridTimer_Tick: group, PHY number, four error counters,
    // link state. That method also finds the link column by the name colLink, so the name must
    // stay the same there and here. This is the only grid that keeps its edit triggers.
    phyGrid = makeGrid(phyTab, QStringLiteral("phyGrid"),
                       {C{QStringLiteral("colGroup"), QStringLiteral("Group"), 50},
                        C{QStringLiteral("colPhyNo"), QStringLiteral("PHY NO."), 71},
                        C{QStringLiteral("colError1"), QStringLiteral("ERROR1"), 71},
                        C{QStringLiteral("colError2"), QStringLiteral("ERROR2"), 71},
                        C{QStringLiteral("colError3"), QStringLiteral("ERROR3"), 71},
                        C{QStringLiteral("colError4"), QStringLiteral("ERROR4"), 71},
                        C{QStringLiteral("colLink"), QStringLiteral("Link"), 40}},
                       makeFont(QStringLiteral("Arial"), 9), false);

    // This page and the three after it show replies that UpGridTimer_Tick also judges by the
    // rules, marking their rows in the grid.
    tempTab = addPage(new QWidget, QStringLiteral("tempTab"), QStringLiteral("TEMP"));
    tempGrid = makeGrid(tempTab, QStringLiteral("tempGrid"),
                        {C{QStringLiteral("colLocation"), QStringLiteral("Location")},
                         C{QStringLiteral("colTemp"), QStringLiteral("Temperature")}},
                        cjk, true);

    fanTab = addPage(new QWidget, QStringLiteral("fanTab"), QStringLiteral("FAN"));
    fanGrid = makeGrid(fanTab, QStringLiteral("fanGrid"),
                       {C{QStringLiteral("colFan"), QStringLiteral("FAN")},
                        C{QStringLiteral("colRpm"), QStringLiteral("RPM")}},
                       cjk, true);

    powerTab = addPage(new QWidget, QStringLiteral("powerTab"), QStringLiteral("POWER"));
    powerGrid = makeGrid(powerTab, QStringLiteral("powerGrid"),
                         {C{QStringLiteral("colPower"), QStringLiteral("Power")},
                          C{QStringLiteral("colPowerStatus"), QStringLiteral("Status"), 100, false}},
                         cjk, true);

    voltageTab = addPage(new QWidget, QStringLiteral("voltageTab"), QStringLiteral("VOLTAGE"));
    voltageGrid = makeGrid(voltageTab, QStringLiteral("voltageGrid"),
                           {C{QStringLiteral("colVoltage1"), QStringLiteral("Voltage1")},
                            C{QStringLiteral("colVoltage2"), QStringLiteral("Voltage2")}},
                           cjk, true);
    // Starts on the ALL page. The seven pages are all present at first; selecting a node then
    // removes those that do not belong to it.
    tabControl->setCurrentIndex(0);
    // Which enclosure the detail tabs describe, at the tab bar's free end.
    labConIp = new QLabel(tabControl);
    // Filled with the address when an enclosure is selected and cleared when ALL is selected.
    labConIp->setObjectName(QStringLiteral("labConIp"));
    labConIp->setFont(makeFont(QStringLiteral("Arial"), 8.25, true));
    labConIp->setContentsMargins(4, 0, 6, 0);
    // Lets the operator mark the address with the mouse and copy it.
    labConIp->setTextInteractionFlags(Qt::TextSelectableByMouse);
    tabControl->setCornerWidget(labConIp, Qt::TopRightCorner);

}

// The address tree with its constructed root.
void Form1::buildTree(QWidget *content, const QColor &normalWindow)
{
    ipListTree = new NodeTree(content);
    ipListTree->setObjectName(QStringLiteral("ipListTree"));
    // From y = 142 - 24 = 118 down to 467 in the content widget, below the identity panel, which
    // ends at 107.
    ipListTree->setGeometry(top(0, 142, 188, 349));
    ipListTree->setHeaderHidden(true);
    // Gets no geometry here; it is handed to FleetView together with the tree, so both must exist
    // before that object is made.
    txtFleetFilter = new QLineEdit(content);
    txtFleetFilter->setObjectName(QStringLiteral("txtFleetFilter"));
    fleet = new FleetView(ipListTree, txtFleetFilter, this);
    {
        // Base is the colour behind the nodes. Window is set back to the ordinary colour, as for
        // the tab control.
        QPalette p = ipListTree->palette();
        p.setColor(QPalette::Base, kActiveCaptionGradient);
        p.setColor(QPalette::Window, normalWindow);
        ipListTree->setPalette(p);
    }
    // The text is more than a label: ipListTree_AfterSelect compares it with "ALL" to tell this
    // node from an address. With another text, selecting the node would try to contact an
    // enclosure of that name.
    auto *root = new QTreeWidgetItem(QStringList{QStringLiteral("ALL")});
    root->setData(0, kNodeNameRole, QStringLiteral("allNode"));
    // Node tooltips are off, so the tooltip text is kept but never shown.
    root->setData(0, kNodeToolTipRole, QStringLiteral("All IP List"));
    // The tree owns the node from here. It has to be the first top-level node, because
    // selectEnclosure and applyHealthToAll look for the enclosures under item 0. The selection
    // handlers are not connected yet, so adding it starts nothing.
    ipListTree->addTopLevelItem(root);
}

// Creates the menus and their commands only; wireEvents connects them to their handlers.
void Form1::buildMenu()
{
    menuStrip1 = new QMenuBar(this);
    menuStrip1->setObjectName(QStringLiteral("menuStrip1"));
    menuStrip1->setFixedHeight(kMenuHeight);
    // The ampersand makes E the menu's Alt key and is not shown itself.
    tsEditList = menuStrip1->addMenu(QStringLiteral("Edit List (&E)"));
    tsEditList->setObjectName(QStringLiteral("tsEditList"));
    addIPToolStripMenuItem = tsEditList->addAction(QStringLiteral("Add IP"));
    addIPToolStripMenuItem->setObjectName(QStringLiteral("addIPToolStripMenuItem"));
    deleteIPToolStripMenuItem = tsEditList->addAction(QStringLiteral("Delete IP"));
    deleteIPToolStripMenuItem->setObjectName(QStringLiteral("deleteIPToolStripMenuItem"));
    tsEvent = menuStrip1->addMenu(QStringLiteral("Event (&V)"));
    tsEvent->setObjectName(QStringLiteral("tsEvent"));
    mailToolStripMenuItem = tsEvent->addAction(QStringLiteral("Mail"));
    mailToolStripMenuItem->setObjectName(QStringLiteral("mailToolStripMenuItem"));
    sNMPToolStripMenuItem = tsEvent->addAction(QStringLiteral("SNMP"));
    sNMPToolStripMenuItem->setObjectName(QStringLiteral("sNMPToolStripMenuItem"));
    alertOncePerEnclosureToolStripMenuItem = tsEvent->addAction(QStringLiteral("Alert once per enclosure"));
    alertOncePerEnclosureToolStripMenuItem->setObjectName(QStringLiteral("alertOncePerEnclosureToolStripMenuItem"));
    // Keeps an on or off state, so wireEvents connects its toggled signal and not triggered.
    alertOncePerEnclosureToolStripMenuItem->setCheckable(true);
    cliPasswordToolStripMenuItem = tsEvent->addAction(QStringLiteral("CLI Password..."));
    cliPasswordToolStripMenuItem->setObjectName(QStringLiteral("cliPasswordToolStripMenuItem"));
    fleetToolStripMenuItem = tsEvent->addAction(QStringLiteral("Fleet..."));
    fleetToolStripMenuItem->setObjectName(QStringLiteral("fleetToolStripMenuItem"));
    // buildProblems inserts its own command just before this one, so this action must exist by
    // then.
    historyToolStripMenuItem = tsEvent->addAction(QStringLiteral("History..."));
    historyToolStripMenuItem->setObjectName(QStringLiteral("historyToolStripMenuItem"));
    aboutToolStripMenuItem = tsEvent->addAction(QStringLiteral("About..."));
    aboutToolStripMenuItem->setObjectName(QStringLiteral("aboutToolStripMenuItem"));
    setMenuBar(menuStrip1);
}

// Focus order, timers and the handlers of every control; the timers run from here.
void Form1::wireEvents()
{
    // Focus order: tree, tab control, then the panel's button.
    setTabOrder(ipListTree, tabControl);
    // Each call links only two widgets, so this one starts with the widget the previous call ended
    // on to make a single chain.
    setTabOrder(tabControl, btnRescan);

    // Timers, running from construction.
    components = new QObject(this);
    // Parent of both timers, so they are deleted along with it.
    components->setObjectName(QStringLiteral("components"));
    UpGridTimer = new QTimer(components);
    UpGridTimer->setObjectName(QStringLiteral("UpGridTimer"));
    // Every 7 seconds UpGridTimer_Tick moves replies waiting in the mailbox into the labels and
    // grids. ipListTree_AfterSelect also calls it directly once a sequence has begun, without
    // waiting for the timer.
    UpGridTimer->setInterval(7000);
    MonTimer = new QTimer(components);
    MonTimer->setObjectName(QStringLiteral("MonTimer"));
    MonTimer->setInterval(Xelo::kMonitorPeriodMs);

    // Events.
    connect(ipListTree, &NodeTree::beforeSelect, this, &Form1::ipListTree_BeforeSelect);
    // Comes after beforeSelect, which only shows "Loading..."; the contact with the enclosure is
    // made in this handler.
    connect(ipListTree, &NodeTree::afterSelect, this, &Form1::ipListTree_AfterSelect);
    connect(btnRescan, &QPushButton::clicked, this, &Form1::btnRescan_Click);
    connect(addIPToolStripMenuItem, &QAction::triggered, this, &Form1::AddIP);
    connect(deleteIPToolStripMenuItem, &QAction::triggered, this, &Form1::DelIP);
    connect(mailToolStripMenuItem, &QAction::triggered, this, &Form1::mailToolStripMenuItem_Click);
    connect(sNMPToolStripMenuItem, &QAction::triggered, this, &Form1::sNMPToolStripMenuItem_Click);
    connect(cliPasswordToolStripMenuItem, &QAction::triggered, this,
            &Form1::cliPasswordToolStripMenuItem_Click);
    // Unlike triggered, toggled is also sent when code changes the check mark, so setting it from
    // code runs the handler too.
    connect(alertOncePerEnclosureToolStripMenuItem, &QAction::toggled, this,
            &Form1::alertOncePerEnclosureToolStripMenuItem_Toggled);
    connect(fleetToolStripMenuItem, &QAction::triggered, this, &Form1::fleetToolStripMenuItem_Click);
    connect(historyToolStripMenuItem, &QAction::triggered, this, &Form1::historyToolStripMenuItem_Click);
    connect(aboutToolStripMenuItem, &QAction::triggered, this, &Form1::aboutToolStripMenuItem_Click);
    connect(UpGridTimer, &QTimer::timeout, this, &Form1::UpGridTimer_Tick);
    connect(MonTimer, &QTimer::timeout, this, &Form1::Monitor_Tick);
    // Started after the handlers are connected. Timeouts are delivered by the event loop, so no
    // tick runs in the middle of construction.
    UpGridTimer->start();
    MonTimer->start();

    // The design size, at which the content widget fits exactly between the two strips: 24 + 484 +
    // 22 = 530. In a smaller window the scroll area shows its bars.
    resize(kClientWidth, kClientHeight);
    fitToScreen(this);
}

} // namespace XeloForm
