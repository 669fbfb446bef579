// The enclosure dialogue over hostile byte streams cut into random chunks,
// for every role: the password shows in no text it lets out (in no form, and
// cut short in none where its echo stands), what it holds stays bounded, and
// every dialogue ends once the connection closes.
#include "fuzzsupport.h"
#include "link/dialogue.h"
#include "link/wire.h"

using namespace Xelo;

namespace {

const QString kPassword = QStringLiteral("57362655");
// Past the first eight characters, and beyond ASCII.
const QString kLongPassword = QStringLiteral(u"p\u00e4ssw\u00f6rd12");
// At most this many actions for each chunk received (received, reply, login
// problem, send, pause, end), so no input makes the dialogue loop.
constexpr int kMaxActionsPerChunk = 6;

struct Stream
{
    const uint8_t *data;
    size_t size;
    size_t at = 0;
    bool done() const { return at >= size; }
    uint8_t byte() { return done() ? 0 : data[at++]; }
    QByteArray take(size_t n)
    {
        n = std::min(n, size - at);
        const QByteArray out(reinterpret_cast<const char *>(data + at), qsizetype(n));
        at += n;
        return out;
    }
};

void checkText(const QString &text, const QStringList &forms)
{
    for (const QString &form : forms)
        FUZZ_CHECK(!text.contains(form));
}

struct Forms
{
    QStringList whole;    // nowhere
    QStringList anyEcho;  // whole or cut short: nowhere in what is logged or in an echo
};

Forms formsOf(const QString &password)
{
    const Wire::PasswordMask mask(password);
    return {mask.forms(), mask.forms() + mask.shortestEchoes()};
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const Forms shortForms = formsOf(kPassword);
    static const Forms longForms = formsOf(kLongPassword);
    Stream in{data, size};
    const uint8_t mode = in.byte();
    const auto role = Dialogue::Role(mode % 4);
    const bool withPassword = mode & 0x10;
    const bool lateResume = mode & 0x20; // pauses end only at the next event
    const bool longPassword = mode & 0x40;
    std::optional<QString> password;
    if (withPassword)
        password = longPassword ? kLongPassword : kPassword;
    else if (role != Dialogue::Role::Probe)
        password = QString();
    Dialogue d(role, password, 200);
    // Without a password set there is nothing the dialogue could mask.
    const Forms forms = withPassword ? (longPassword ? longForms : shortForms) : Forms{};
    // Login roles: the password line went out and its echo is the text of the
    // next reply up to its first prompt.
    bool echoExpected = false;

    QString shown;
    int chunks = 0;
    int actions = 0;
    bool ended = false;
    bool pausePending = false;
    const auto drain = [&] {
        while (auto a = d.nextAction()) {
            FUZZ_CHECK(!ended);
            FUZZ_CHECK(++actions <= kMaxActionsPerChunk * chunks + 2);
            switch (a->type) {
            case Dialogue::Action::Type::Send:
                if (a->command < 0)
                    echoExpected = true;
                if (a->command < 0) {
                    FUZZ_CHECK(a->text.isEmpty());
                    FUZZ_CHECK(a->bytes == Wire::encodeUtf16le(password.value_or(QString()) + Wire::kLineEnd));
                } else {
                    FUZZ_CHECK(a->command < d.commands().size());
                    FUZZ_CHECK(a->bytes == Wire::encodeUtf16le(d.commands().at(a->command)));
                }
                break;
            case Dialogue::Action::Type::Pause:
                FUZZ_CHECK(a->ms == 200);
                FUZZ_CHECK(role != Dialogue::Role::ReaderLoop);
                pausePending = true;
                break;
            case Dialogue::Action::Type::Received:
                shown += a->text;
                checkText(a->text, forms.anyEcho);
                break;
            case Dialogue::Action::Type::Reply:
                FUZZ_CHECK(a->text.size() <= Dialogue::kMaxReplyChars + 256);
                // A reading may begin like the password; only an echo is masked cut short.
                checkText(a->text, forms.whole);
                if (role == Dialogue::Role::ReaderLoop) {
                    if (a->login || a->command <= 0)
                        checkText(a->text, forms.anyEcho);
                } else if (echoExpected) {
                    checkText(a->text.left(a->text.indexOf(QLatin1Char('>')) + 1), forms.anyEcho);
                }
                if (role != Dialogue::Role::ReaderLoop)
                    echoExpected = false;
                break;
            case Dialogue::Action::Type::Ended:
                ended = true;
                break;
            default:
                break;
            }
            checkText(a->text, forms.whole);
        }
        checkText(shown, forms.anyEcho);
        // What was shown is kept by the caller, not by the dialogue: only
        // the tail that could still begin a password is held back.
        if (shown.size() > 4096)
            shown = shown.right(64);
    };

    while (!in.done() && !ended) {
        const uint8_t op = in.byte();
        if (op == 0xFF) {
            d.closed();
        } else if (op == 0xFE) {
            // A long stream without a prompt, in the reader's chunk size.
            const QByteArray chunk = in.take(16).leftJustified(3096, 'x');
            for (int i = 0; i < 400 && !d.ended(); ++i) {
                d.received(chunk);
                ++chunks;
                drain();
                if (pausePending) {
                    pausePending = false;
                    d.pauseElapsed();
                    drain();
                }
            }
        } else {
            if (role == Dialogue::Role::ReaderLoop)
                d.setStep(d.step(), true);
            d.received(in.take(op % 64 + 1));
            ++chunks;
        }
        drain();
        if (pausePending && (!lateResume || in.done())) {
            pausePending = false;
            d.pauseElapsed();
            drain();
        }
    }
    // Every dialogue ends once the connection is closed.
    d.closed();
    drain();
    // A close during a pause takes effect after what arrived before it.
    for (int i = 0; pausePending; ++i) {
        FUZZ_CHECK(i < 64);
        pausePending = false;
        d.pauseElapsed();
        drain();
    }
    FUZZ_CHECK(ended);
    FUZZ_CHECK(d.ended());
    return 0;
}
