/*
 * Turns the query part of a request target into a map of decoded names and values. The text is cut
 * at & and = before it is decoded, so an encoded %26 inside a value does not split it.
 */
#include "server.h"

#include <cctype>

namespace Xelo::Exporter {
namespace {

std::string percentDecode(std::string_view in)
{
    std::string out;
    out.reserve(in.size());
    for (size_t i = 0; i < in.size(); ++i) {
        const char c = in[i];
        if (c == '+') {
            out += ' ';
        } else if (c == '%' && i + 2 < in.size() && std::isxdigit(static_cast<unsigned char>(in[i + 1]))
                   && std::isxdigit(static_cast<unsigned char>(in[i + 2]))) {
            out += char(std::stoi(std::string(in.substr(i + 1, 2)), nullptr, 16));
            i += 2;
        } else {
            // A percent sign without two hex digits after it stays as it is: "100%" comes out
            // unchanged.
            out += c;
        }
    }
    return out;
}

} // namespace

std::map<std::string, std::string> parseQuery(std::string_view target)
{
    std::map<std::string, std::string> out;
    const size_t q = target.find('?');
    if (q == std::string_view::npos)
        return out;
    std::string_view rest = target.substr(q + 1);
    while (!rest.empty()) {
        const size_t amp = rest.find('&');
        const std::string_view pair = rest.substr(0, amp);
        const size_t eq = pair.find('=');
        const std::string key = percentDecode(pair.substr(0, eq));
        // A name without an equals sign is kept with an empty value.
        const std::string value = eq == std::string_view::npos ? std::string() : percentDecode(pair.substr(eq + 1));
        out.emplace(key, value); // the first of a repeated name counts
        if (amp == std::string_view::npos)
            break;
        rest.remove_prefix(amp + 1);
    }
    return out;
}

} // namespace Xelo::Exporter
