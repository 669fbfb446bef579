/*
 * Edits the connection settings for Prometheus and an optional Alertmanager, and can try the
 * Prometheus ones out before they are kept. The constructor fills the fields from stored(), but a
 * saved password stays in a member and shows only as a placeholder. Test and OK both go through
 * fromFields(), which turns the text into settings or reports the first problem as a message. Test
 * hands the settings to a poller the dialog owns and gets the answer in a callback. OK writes them
 * to the configuration, passes on the passwords that are or were set, and then closes the dialog.
 */
#include "fleetform.h"

#include "credentialstore.h"
#include "dialogstyle.h"
#include "messageboxes.h"
#include "resourcemgr.h"

#include "config/guiconf.h"
#include "platform/debugoutput.h"
#include "platform/failure.h"

#include <QDialogButtonBox>
#include <QFileInfo>
#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace XeloForm {
namespace {

// Makes a line edit whose object name lets findChild() reach it. The parent owns it; a secret one
// hides its text and has no context menu.
QLineEdit *field(QWidget *parent, const QString &name, bool secret = false)
{
    auto *e = new QLineEdit(parent);
    e->setObjectName(name);
    if (secret) {
        e->setEchoMode(QLineEdit::Password);
        e->setContextMenuPolicy(Qt::NoContextMenu);
    }
    return e;
}

// Returns the message for the first thing wrong with the endpoint, or an empty string when it can
// be used. An endpoint that is not set passes, which is what lets Alertmanager be left blank.
QString checkEndpoint(const QString &what, const Xelo::Fleet::Endpoint &e)
{
    if (!e.isSet())
        return {};
    // Both scheme and host are needed: "localhost:9090" parses with "localhost" as its scheme and
    // no host, so it is refused.
    const QString scheme = e.base.scheme();
    if ((scheme != QLatin1String("http") && scheme != QLatin1String("https")) || e.base.host().isEmpty())
        return QStringLiteral("Please insert the %1 URL as http://host:port or https://host:port.").arg(what);
    // The CA file is optional, but one that is named must be a readable file; a directory does not
    // pass.
    if (!e.caFile.isEmpty() && !(QFileInfo(e.caFile).isFile() && QFileInfo(e.caFile).isReadable()))
        return QStringLiteral("Please insert an existing CA file for %1.").arg(what);
    // fromFields() has already put in the saved password, so this reports a user for whom none was
    // typed and none is held.
    if (!e.user.isEmpty() && e.password.isEmpty())
        return QStringLiteral("Please insert the %1 password.").arg(what);
    return {};
}

} // namespace

FleetForm::FleetForm(resourceMgr *rscMgr, QWidget *parent)
    : QDialog(parent), rscMgr(rscMgr)
{
    setObjectName(QStringLiteral("FleetForm"));
    setWindowTitle(QStringLiteral("Fleet"));
    setModal(true);
    useWorkspaceBackground(this);

    auto *prometheus = new QGroupBox(QStringLiteral("Prometheus"), this);
    auto *p = new QFormLayout(prometheus);
    txtPrometheusUrl = field(prometheus, QStringLiteral("txtPrometheusUrl"));
    txtPrometheusUrl->setPlaceholderText(QStringLiteral("http://127.0.0.1:9090"));
    txtPrometheusCaFile = field(prometheus, QStringLiteral("txtPrometheusCaFile"));
    txtPrometheusUser = field(prometheus, QStringLiteral("txtPrometheusUser"));
    txtPrometheusPassword = field(prometheus, QStringLiteral("txtPrometheusPassword"), true);
    txtJob = field(prometheus, QStringLiteral("txtJob"));
    txtJob->setPlaceholderText(Xelo::Fleet::kDefaultJob);
    p->addRow(QStringLiteral("&URL :"), txtPrometheusUrl);
    p->addRow(QStringLiteral("CA File :"), txtPrometheusCaFile);
    p->addRow(QStringLiteral("User :"), txtPrometheusUser);
    p->addRow(QStringLiteral("Password :"), txtPrometheusPassword);
    p->addRow(QStringLiteral("&Job :"), txtJob);

    auto *alertmanager = new QGroupBox(QStringLiteral("Alertmanager (optional)"), this);
    auto *a = new QFormLayout(alertmanager);
    txtAlertmanagerUrl = field(alertmanager, QStringLiteral("txtAlertmanagerUrl"));
    txtAlertmanagerUrl->setPlaceholderText(QStringLiteral("http://127.0.0.1:9093"));
    txtAlertmanagerCaFile = field(alertmanager, QStringLiteral("txtAlertmanagerCaFile"));
    txtAlertmanagerUser = field(alertmanager, QStringLiteral("txtAlertmanagerUser"));
    txtAlertmanagerPassword = field(alertmanager, QStringLiteral("txtAlertmanagerPassword"), true);
    a->addRow(QStringLiteral("U&RL :"), txtAlertmanagerUrl);
    a->addRow(QStringLiteral("CA File :"), txtAlertmanagerCaFile);
    a->addRow(QStringLiteral("User :"), txtAlertmanagerUser);
    a->addRow(QStringLiteral("Password :"), txtAlertmanagerPassword);

    labTest = new QLabel(this);
    labTest->setObjectName(QStringLiteral("labTest"));
    labTest->setWordWrap(true);
    labTest->setTextInteractionFlags(Qt::TextSelectableByMouse);

    auto *buttons = new QDialogButtonBox(this);
    btnTest = buttons->addButton(QStringLiteral("&Test"), QDialogButtonBox::ActionRole);
    btnTest->setObjectName(QStringLiteral("btnTest"));
    // Buttons in a QDialog are auto-default unless told otherwise, and a focused one would then
    // take Enter from OK.
    btnTest->setAutoDefault(false);
    btnOk = buttons->addButton(QDialogButtonBox::Ok);
    btnOk->setObjectName(QStringLiteral("btnOk"));
    btnOk->setDefault(true);
    btnCancel = buttons->addButton(QDialogButtonBox::Cancel);
    btnCancel->setObjectName(QStringLiteral("btnCancel"));
    btnCancel->setAutoDefault(false);

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(prometheus);
    layout->addWidget(alertmanager);
    layout->addWidget(labTest);
    layout->addWidget(buttons);

    connect(btnTest, &QPushButton::clicked, this, &FleetForm::btnTest_Click);
    connect(btnOk, &QPushButton::clicked, this, &FleetForm::btnOk_Click);
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);

    // The held passwords must be set before fromFields() runs, because it falls back on them when
    // a password field is empty.
    const Xelo::Fleet::Settings s = stored();
    m_heldPrometheusPassword = s.prometheus.password;
    m_heldAlertmanagerPassword = s.alertmanager.password;
    txtPrometheusUrl->setText(s.prometheus.base.toString());
    txtPrometheusCaFile->setText(s.prometheus.caFile);
    txtPrometheusUser->setText(s.prometheus.user);
    if (!s.prometheus.password.isEmpty())
        txtPrometheusPassword->setPlaceholderText(QStringLiteral("(saved)"));
    txtAlertmanagerUrl->setText(s.alertmanager.base.toString());
    txtAlertmanagerCaFile->setText(s.alertmanager.caFile);
    txtAlertmanagerUser->setText(s.alertmanager.user);
    if (!s.alertmanager.password.isEmpty())
        txtAlertmanagerPassword->setPlaceholderText(QStringLiteral("(saved)"));
    // The default job leaves the field empty so that its placeholder shows; fromFields() turns the
    // empty field back into the default.
    if (s.job != Xelo::Fleet::kDefaultJob)
        txtJob->setText(s.job);
    txtPrometheusUrl->setFocus();
}

// The tester is a member, so it is destroyed before the QDialog base deletes the label and button
// its callback uses.
FleetForm::~FleetForm() = default;

Xelo::Fleet::Settings FleetForm::stored()
{
    const Xelo::GUIConf conf;
    Xelo::Fleet::Settings s;
    s.prometheus = {QUrl(conf.fleetPrometheusUrl()), conf.fleetPrometheusCaFile(), conf.fleetPrometheusUser(),
                    conf.fleetPrometheusPassword()};
    s.alertmanager = {QUrl(conf.fleetAlertmanagerUrl()), conf.fleetAlertmanagerCaFile(), conf.fleetAlertmanagerUser(),
                      conf.fleetAlertmanagerPassword()};
    // An empty job in the configuration leaves the one that Settings starts with.
    if (!conf.fleetJob().isEmpty())
        s.job = conf.fleetJob();
    return s;
}

// Builds both endpoints and the job from the fields, then stops at the first problem. On success
// *problem is empty; problem must not be null, as it is written in either case.
std::optional<Xelo::Fleet::Settings> FleetForm::fromFields(QString *problem) const
{
    // Everything but the password is trimmed, since spaces around a password may belong to it.
    // Without a user the password is dropped, whether typed or held, so clearing the user also
    // clears the login.
    auto endpoint = [](QLineEdit *url, QLineEdit *ca, QLineEdit *user, QLineEdit *password, const QString &heldPassword) {
        Xelo::Fleet::Endpoint e;
        e.base = QUrl(url->text().trimmed(), QUrl::StrictMode);
        e.caFile = ca->text().trimmed();
        e.user = user->text().trimmed();
        // Left empty, the password field keeps the one saved.
        e.password = e.user.isEmpty() ? QString() : (password->text().isEmpty() ? heldPassword : password->text());
        return e;
    };
    Xelo::Fleet::Settings s;
    s.prometheus = endpoint(txtPrometheusUrl, txtPrometheusCaFile, txtPrometheusUser, txtPrometheusPassword,
                            m_heldPrometheusPassword);
    s.alertmanager = endpoint(txtAlertmanagerUrl, txtAlertmanagerCaFile, txtAlertmanagerUser, txtAlertmanagerPassword,
                              m_heldAlertmanagerPassword);
    const QString job = txtJob->text().trimmed();
    s.job = job.isEmpty() ? Xelo::Fleet::kDefaultJob : job;
    *problem = checkEndpoint(QStringLiteral("Prometheus"), s.prometheus);
    if (problem->isEmpty())
        *problem = checkEndpoint(QStringLiteral("Alertmanager"), s.alertmanager);
    // Alertmanager cannot be used alone. Both URLs blank is accepted here, so OK can store a setup
    // without any source, while Test asks for the Prometheus URL itself.
    if (problem->isEmpty() && s.alertmanager.isSet() && !s.prometheus.isSet())
        *problem = QStringLiteral("Please insert the Prometheus URL.");
    if (!problem->isEmpty())
        return std::nullopt;
    return s;
}

void FleetForm::btnTest_Click()
{
    try {
        QString problem;
        const std::optional<Xelo::Fleet::Settings> s = fromFields(&problem);
        // Settings without a Prometheus URL can come back with no problem text, hence the message
        // supplied here.
        if (!s || !s->prometheus.isSet()) {
            rscMgr->boxes->showError(this, problem.isEmpty() ? QStringLiteral("Please insert the Prometheus URL.") : problem);
            return;
        }
        // Created at the first Test and reused by later ones, so a dialog that is only opened and
        // closed makes no poller.
        if (!m_tester)
            m_tester = std::make_unique<Xelo::Fleet::Poller>(this);
        labTest->setText(QStringLiteral("Asking Prometheus..."));
        // Stays disabled until the callback runs, so a second click cannot start another test
        // meanwhile.
        btnTest->setEnabled(false);
        // The flag is ignored because the text is shown whatever the outcome.
        m_tester->testPrometheus(*s, [this](const QString &text, bool) {
            labTest->setText(text);
            btnTest->setEnabled(true);
            // Emitted last, so a receiver finds the label and the button already updated.
            emit tested(text);
        });
    } catch (const std::exception &e) {
        Xelo::Debug::line(QStringLiteral("Error MSG:") + Xelo::failureText(e));
    }
}

void FleetForm::btnOk_Click()
{
    try {
        QString problem;
        const std::optional<Xelo::Fleet::Settings> s = fromFields(&problem);
        if (!s) {
            rscMgr->boxes->showError(this, problem);
            return;
        }
        Xelo::GUIConf conf;
        // An endpoint that is not set is stored as an empty URL.
        auto url = [](const Xelo::Fleet::Endpoint &e) { return e.isSet() ? e.base.toString() : QString(); };
        conf.setFleetPrometheusUrl(url(s->prometheus));
        conf.setFleetPrometheusCaFile(s->prometheus.caFile);
        conf.setFleetPrometheusUser(s->prometheus.user);
        conf.setFleetPrometheusPassword(s->prometheus.password);
        conf.setFleetAlertmanagerUrl(url(s->alertmanager));
        conf.setFleetAlertmanagerCaFile(s->alertmanager.caFile);
        conf.setFleetAlertmanagerUser(s->alertmanager.user);
        conf.setFleetAlertmanagerPassword(s->alertmanager.password);
        // The default job is stored as unset, so the file holds no element for it.
        conf.setFleetJob(s->job == Xelo::Fleet::kDefaultJob ? QString() : s->job);
        // The typed passwords are already copied into s, so the widgets need not keep them while
        // the store is being asked.
        txtPrometheusPassword->clear();
        txtAlertmanagerPassword->clear();
        // Only a password that is or was set goes to the store: a console
        // without the fleet's logins asks the store nothing.
        QList<SecretEntry> secrets;
        // A held password counts too: if "x" was saved and the user is now cleared, the new
        // password is empty, yet the entry still goes out so that the store does not keep the old
        // one.
        if (!s->prometheus.password.isEmpty() || !m_heldPrometheusPassword.isEmpty())
            secrets.append({CredentialStore::kFleetPrometheusPasswordKey, s->prometheus.password});
        if (!s->alertmanager.password.isEmpty() || !m_heldAlertmanagerPassword.isEmpty())
            secrets.append({CredentialStore::kFleetAlertmanagerPasswordKey, s->alertmanager.password});
        if (!secrets.isEmpty())
            saveSecrets(*rscMgr, this, secrets, QStringLiteral("fleet password"), QStringLiteral("Fleet"));
        // Comes last: a throw in the steps before it is logged below and leaves the dialog open.
        accept();
    } catch (const std::exception &e) {
        Xelo::Debug::line(QStringLiteral("Error MSG:") + Xelo::failureText(e));
    }
}

} // namespace XeloForm
