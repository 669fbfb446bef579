/*
 * Edits the SNMPv2c or SNMPv3 trap security on a copy of the caller's settings, which the caller
 * reads back through settings() after OK. Choices in the version and level boxes run showVersion,
 * which enables the fields that count and gets an engine ID when SNMPv3 first needs one. OK checks
 * the input and rebuilds the copy as a whole. Held keys are not shown: their fields open empty,
 * and a field left empty keeps the held key.
 */
#include "snmpsecurityform.h"

#include "dialogfields.h"
#include "dialogstyle.h"
#include "messageboxes.h"
#include "resourcemgr.h"

#include "platform/debugoutput.h"
#include "platform/failure.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace XeloForm {
namespace {

// The code below works with item positions, so the order of items matters: version 1 is SNMPv3 and
// level 0 is authPriv.
QComboBox *choice(QWidget *parent, const QString &name, const QStringList &items, const QRect &r)
{
    auto *c = new QComboBox(parent);
    c->setObjectName(name);
    c->setGeometry(r);
    c->addItems(items);
    return c;
}

// Opens empty even when a key is held; the placeholder alone tells of it, and btnOk_Click takes an
// empty field as "keep".
QLineEdit *keyField(QWidget *parent, const QString &name, const QRect &r, bool held)
{
    QLineEdit *e = lineField(parent, name, r);
    e->setEchoMode(QLineEdit::Password);
    e->setContextMenuPolicy(Qt::NoContextMenu);
    if (held)
        e->setPlaceholderText(QStringLiteral("(saved)"));
    return e;
}

} // namespace

SnmpSecurityForm::SnmpSecurityForm(resourceMgr *rscMgr, const Xelo::TrapSettings &current, QWidget *parent)
    : QDialog(parent), rscMgr(rscMgr), m_settings(current), m_heldEngineId(current.engineId)
{
    setObjectName(QStringLiteral("SnmpSecurityForm"));
    setWindowTitle(QStringLiteral("SNMP Security"));
    setModal(true);
    resize(292, 258);
    useWorkspaceBackground(this);

    labVersion = fieldLabel(this, QStringLiteral("labVersion"), QStringLiteral("Version :"), {10, 12, 100, 24});
    cmbVersion = choice(this, QStringLiteral("cmbVersion"), {QStringLiteral("SNMPv2c"), QStringLiteral("SNMPv3")},
                        {116, 14, 163, 21});
    labUser = fieldLabel(this, QStringLiteral("labUser"), QStringLiteral("User :"), {10, 42, 100, 24});
    txtUser = lineField(this, QStringLiteral("txtUser"), {116, 44, 163, 20});
    labLevel = fieldLabel(this, QStringLiteral("labLevel"), QStringLiteral("Security Level :"), {10, 72, 100, 24});
    cmbLevel = choice(this, QStringLiteral("cmbLevel"), {QStringLiteral("authPriv"), QStringLiteral("authNoPriv")},
                      {116, 74, 163, 21});
    labAuth = fieldLabel(this, QStringLiteral("labAuth"), QStringLiteral("Authentication :"), {10, 102, 100, 24});
    cmbAuth = choice(this, QStringLiteral("cmbAuth"), {QStringLiteral("SHA-256"), QStringLiteral("SHA-1")},
                     {116, 104, 163, 21});
    labAuthKey = fieldLabel(this, QStringLiteral("labAuthKey"), QStringLiteral("Auth Key :"), {10, 132, 100, 24});
    txtAuthKey = keyField(this, QStringLiteral("txtAuthKey"), {116, 134, 163, 20}, !current.authKey.isEmpty());
    labPrivKey = fieldLabel(this, QStringLiteral("labPrivKey"), QStringLiteral("Privacy Key (AES) :"),
                            {10, 162, 100, 24});
    txtPrivKey = keyField(this, QStringLiteral("txtPrivKey"), {116, 164, 163, 20}, !current.privKey.isEmpty());
    labEngineId = fieldLabel(this, QStringLiteral("labEngineId"), QStringLiteral("Engine ID :"), {10, 192, 100, 24});
    txtEngineId = lineField(this, QStringLiteral("txtEngineId"), {116, 194, 163, 20});
    txtEngineId->setReadOnly(true);
    btnOk = plainButton(this, QStringLiteral("btnOk"), QStringLiteral("OK"), {153, 224, 60, 25});
    makeAcceptingButton(btnOk);
    btnCancel = plainButton(this, QStringLiteral("btnCancel"), QStringLiteral("Cancel"), {219, 224, 60, 25});

    setTabOrder(cmbVersion, txtUser);
    setTabOrder(txtUser, cmbLevel);
    setTabOrder(cmbLevel, cmbAuth);
    setTabOrder(cmbAuth, txtAuthKey);
    setTabOrder(txtAuthKey, txtPrivKey);
    setTabOrder(txtPrivKey, txtEngineId);
    setTabOrder(txtEngineId, btnOk);
    setTabOrder(btnOk, btnCancel);
    cmbVersion->setFocus();

    // Set before the signals are connected, so showVersion runs once, by the direct call. An
    // unknown or empty level or protocol falls to index 0, which is authPriv or SHA-256.
    cmbVersion->setCurrentIndex(current.isV3() ? 1 : 0);
    txtUser->setText(current.user);
    cmbLevel->setCurrentIndex(current.level == QLatin1String("authNoPriv") ? 1 : 0);
    cmbAuth->setCurrentIndex(current.authProtocol == QLatin1String("SHA-1") ? 1 : 0);
    showVersion();

    connect(cmbVersion, &QComboBox::currentIndexChanged, this, &SnmpSecurityForm::showVersion);
    connect(cmbLevel, &QComboBox::currentIndexChanged, this, &SnmpSecurityForm::showVersion);
    connect(btnOk, &QPushButton::clicked, this, &SnmpSecurityForm::btnOk_Click);
    connect(btnCancel, &QPushButton::clicked, this, &SnmpSecurityForm::btnCancel_Click);
}

// The SNMPv3 fields only count with SNMPv3; the engine ID is made at the
// first choice of it, so the receiver's administrator can register it. Once
// shown it is the console's for good: stored and written at once, whatever
// the dialogs' buttons then say.
void SnmpSecurityForm::showVersion()
{
    const bool v3 = cmbVersion->currentIndex() == 1;
    for (QWidget *w : std::initializer_list<QWidget *>{txtUser, cmbLevel, cmbAuth, txtAuthKey, txtEngineId})
        w->setEnabled(v3);
    // The privacy key counts only with authPriv, index 0. A disabled field keeps its text, so
    // switching back and forth loses no input.
    txtPrivKey->setEnabled(v3 && cmbLevel->currentIndex() == 0);
    // Skipped once an ID is held, so changing the version again does not ask for another. The
    // configuration is written only when EnsureEngineId reports through made that the ID is new.
    if (v3 && m_settings.engineId.isEmpty()) {
        bool made = false;
        m_settings.engineId = Xelo::EnsureEngineId(&made);
        // The ID has to survive an OK at SNMPv2c, where the settings are rebuilt from
        // m_heldEngineId.
        m_heldEngineId = m_settings.engineId;
        if (made)
            rscMgr->settingsChanged();
    }
    // The 0x is for display; m_settings holds the ID without it.
    txtEngineId->setText(m_settings.engineId.isEmpty() ? QString() : QStringLiteral("0x") + m_settings.engineId);
}

void SnmpSecurityForm::btnOk_Click()
{
    try {
        const bool v3 = cmbVersion->currentIndex() == 1;
        const bool privacy = cmbLevel->currentIndex() == 0;
        const QString user = txtUser->text().trimmed();
        // Keys are taken as typed, while the user is trimmed: spaces at the ends of a key are part
        // of it.
        const QString authKey = txtAuthKey->text().isEmpty() ? m_settings.authKey : txtAuthKey->text();
        const QString privKey = txtPrivKey->text().isEmpty() ? m_settings.privKey : txtPrivKey->text();
        QString problem;
        // Only the first problem found is shown. With authNoPriv a short privacy key passes,
        // because it is dropped further down. The 8 in the messages is fixed text and has to
        // change along with kMinTrapKeyLength.
        if (v3 && user.isEmpty())
            problem = QStringLiteral("Please insert SNMPv3 user.");
        else if (v3 && authKey.size() < Xelo::kMinTrapKeyLength)
            problem = QStringLiteral("Please insert an authentication key of at least 8 characters.");
        else if (v3 && privacy && privKey.size() < Xelo::kMinTrapKeyLength)
            problem = QStringLiteral("Please insert a privacy key of at least 8 characters.");
        if (!problem.isEmpty()) {
            rscMgr->boxes->showError(this, problem);
            return;
        }
        // The keys are already in the local copies, and a refused input has returned above with
        // its fields still filled. With SNMPv2c the rebuilt settings carry the engine ID alone, so
        // user and keys are gone; with authNoPriv the privacy key is empty.
        txtAuthKey->clear();
        txtPrivKey->clear();
        // Back at SNMPv2c only an engine ID already held stays, for a later SNMPv3.
        if (!v3)
            m_settings = {QString(), QString(), QString(), QString(), m_heldEngineId, QString(), QString()};
        else
            m_settings = {QStringLiteral("3"),
                          user,
                          privacy ? QStringLiteral("authPriv") : QStringLiteral("authNoPriv"),
                          cmbAuth->currentIndex() == 0 ? QStringLiteral("SHA-256") : QStringLiteral("SHA-1"),
                          m_settings.engineId,
                          authKey,
                          privacy ? privKey : QString()};
        accept();
    } catch (const std::exception &e) {
        Xelo::Debug::line(QStringLiteral("Error MSG:") + Xelo::failureText(e));
    }
}

// The copy needs no undoing, since the caller reads settings() only after OK. An engine ID made
// meanwhile stays stored.
void SnmpSecurityForm::btnCancel_Click()
{
    txtAuthKey->clear();
    txtPrivKey->clear();
    reject();
}

} // namespace XeloForm
