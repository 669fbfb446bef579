#pragma once

#include "scenario.h"

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QTcpServer>
#include <QTimer>
#include <memory>

class QTcpSocket;

namespace XeloSim {

// One simulated enclosure: a listening address with its scenario file. The
// file is read again at every accepted connection, so a test can change the
// enclosure between two polls without restarting the simulator.
class Listener final : public QObject
{
public:
    Listener(const QHostAddress &address, const QString &scenarioPath, Scenario initial,
             QObject *parent = nullptr);
    Q_DISABLE_COPY_MOVE(Listener)

    bool listen(quint16 port, QString *error);
    quint16 port() const { return m_server.serverPort(); }
    QString name() const;

private:
    void acceptAll();

    QTcpServer m_server;
    QHostAddress m_address;
    QString m_path;
    std::shared_ptr<const Scenario> m_scenario;
    int m_nextId = 1;
};

// One client connection: greeting, login, commands, fault knobs. Everything
// it sends goes through one queue, so delays and chunks keep their order.
class Session final : public QObject
{
public:
    Session(QTcpSocket *socket, std::shared_ptr<const Scenario> scenario, const QString &tag,
            QObject *parent);
    Q_DISABLE_COPY_MOVE(Session)

private:
    enum class Encoding { Unknown, Utf16le, Ascii };
    enum class Stage { Login, Commands };
    struct Out
    {
        int delayMs = 0;
        QByteArray bytes;
        bool close = false;
        QString note; // logged when sent
    };

    void readInput();
    void handleLine(const QString &line);
    void send(const QString &text, const QString &what, const QStringList &secrets,
              bool isReply, bool closeAfter, bool cutOff = false);
    void pump();
    void log(const QString &text) const;
    QString masked(QByteArray bytes, const QStringList &secrets) const;

    QTcpSocket *m_socket;
    std::shared_ptr<const Scenario> m_scenario;
    QString m_tag;
    QByteArray m_in;
    Encoding m_encoding = Encoding::Unknown;
    Stage m_stage;
    int m_wrongAttempts = 0;
    int m_sent = 0;
    bool m_lineSeen = false;
    bool m_closing = false;
    QList<Out> m_out;
    QTimer m_timer;
};

} // namespace XeloSim
