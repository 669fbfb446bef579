#pragma once

#include "memorycredentialstore.h"
#include "form1.h"
#include "messageboxes.h"

#include "config/guiconf.h"
#include "link/receiver.h"

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTimer>

#include <functional>
#include <memory>
#include <vector>

// A fresh temporary folder as the working directory, for one test function.
class WorkDir final
{
public:
    WorkDir() : m_previous(QDir::currentPath())
    {
        if (m_dir.isValid())
            QDir::setCurrent(m_dir.path());
    }
    ~WorkDir() { QDir::setCurrent(m_previous); }
    WorkDir(const WorkDir &) = delete;
    WorkDir &operator=(const WorkDir &) = delete;

    bool isValid() const { return m_dir.isValid() && QDir::currentPath() == QDir(m_dir.path()).canonicalPath(); }

private:
    QString m_previous;
    QTemporaryDir m_dir;
};

inline bool writeFile(const QString &name, const QByteArray &bytes)
{
    QFile f(name);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

// Null when the file is missing.
inline QByteArray readFile(const QString &name)
{
    QFile f(name);
    if (!f.open(QIODevice::ReadOnly))
        return QByteArray();
    QByteArray all = f.readAll();
    return all.isNull() ? QByteArray("") : all;
}

// Records every box and answers questions without a person.
class RecordingBoxes final : public XeloForm::BoxPresenter
{
public:
    XeloForm::BoxAnswer present(QWidget *, const XeloForm::BoxRequest &box) override
    {
        boxes.push_back(box);
        const QCursor *c = QApplication::overrideCursor();
        cursors.push_back(c ? int(c->shape()) : -1);
        if (box.kind == XeloForm::BoxRequest::Kind::Question)
            return answerYes ? XeloForm::BoxAnswer::Yes : XeloForm::BoxAnswer::No;
        return XeloForm::BoxAnswer::Ok;
    }
    QStringList texts() const
    {
        QStringList t;
        for (const auto &b : boxes)
            t << b.text;
        return t;
    }

    std::vector<XeloForm::BoxRequest> boxes;
    std::vector<int> cursors; // the override cursor's shape while each box was up; -1: none
    bool answerYes = true;
};

// A window with recording boxes, an in-memory credential store, and an echo
// that never leaves the process (every host counts as silent).
struct Console
{
    explicit Console(const std::function<void(XeloForm::Form1Options &)> &tune = {})
    {
        XeloForm::Form1Options o;
        o.boxes = boxes;
        o.credentials = store;
        o.echo = [](const QString &, int) { return Xelo::EchoStatus::TimedOut; };
        o.echoTimeoutMs = 10;
        if (tune)
            tune(o);
        window = std::make_unique<XeloForm::Form1>(std::move(o));
    }
    XeloForm::Form1 *operator->() const { return window.get(); }

    std::shared_ptr<RecordingBoxes> boxes = std::make_shared<RecordingBoxes>();
    std::shared_ptr<XeloForm::MemoryCredentialStore> store = std::make_shared<XeloForm::MemoryCredentialStore>();
    std::unique_ptr<XeloForm::Form1> window;
};

// Shows one box of the kind named by call ("text", "error", "information",
// "about", otherwise a question with caption); true when a question was answered Yes.
inline bool showBox(XeloForm::BoxPresenter &boxes, const QString &call, const QString &text,
                    const QString &caption)
{
    if (call == QLatin1String("text"))
        boxes.showText(nullptr, text);
    else if (call == QLatin1String("error"))
        boxes.showError(nullptr, text);
    else if (call == QLatin1String("information"))
        boxes.showInformation(nullptr, text);
    else if (call == QLatin1String("about"))
        boxes.showAbout(nullptr, text, caption);
    else
        return boxes.askYesNo(nullptr, text, caption);
    return false;
}

// Runs open() (which shows a modal D with exec()) and, once the dialog is up,
// body(dialog). A dialog still open after body is dismissed, so a failing
// check never leaves the test waiting for a person. Returns whether body ran.
template <class D>
bool withModal(const std::function<void()> &open, const std::function<void(D *)> &body)
{
    bool ran = false;
    QTimer poll;
    poll.setInterval(5);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto *d = qobject_cast<D *>(QApplication::activeModalWidget());
        if (!d || ran)
            return;
        ran = true;
        poll.stop();
        body(d);
        if (d->isVisible())
            d->reject();
    });
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [] {
        if (auto *d = qobject_cast<QDialog *>(QApplication::activeModalWidget()))
            d->reject();
    });
    poll.start();
    guard.start(20000);
    open();
    return ran;
}

// Children texts of the tree's root, or null when the tree has no single root "ALL".
inline QStringList treeChildren(XeloForm::Form1 &w)
{
    if (w.ipListTree->topLevelItemCount() != 1 || w.ipListTree->topLevelItem(0)->text(0) != QLatin1String("ALL"))
        return {QStringLiteral("<no single ALL root>")};
    QStringList out;
    QTreeWidgetItem *root = w.ipListTree->topLevelItem(0);
    for (int i = 0; i < root->childCount(); ++i)
        out << root->child(i)->text(0);
    return out;
}

// A grid's rows, each its cells' texts joined by '|'.
inline QStringList rowsOf(const QTableWidget *grid)
{
    QStringList rows;
    for (int r = 0; r < grid->rowCount(); ++r) {
        QStringList cells;
        for (int c = 0; c < grid->columnCount(); ++c)
            cells << (grid->item(r, c) ? grid->item(r, c)->text() : QString());
        rows << cells.join(QLatin1Char('|'));
    }
    return rows;
}

// The overview row of an enclosure whose model, serial and firmware carry
// tag: fields untrimmed, so the firmware keeps the reply's line end.
inline QString overviewRow(const QString &address, const QString &tag)
{
    return address + "|XE-" + tag + "|SN-" + tag + "|FW-" + tag + "\r\n";
}

inline QStringList pageNames(XeloForm::Form1 &w)
{
    QStringList out;
    for (int i = 0; i < w.tabControl->count(); ++i)
        out << w.tabControl->widget(i)->objectName();
    return out;
}

inline void resetProcessState()
{
    Xelo::GUIConf::resetToDefaults();
    Xelo::Receiver::resetAll();
}
