#pragma once

#include <QList>
#include <QString>
#include <utility>

// Structured log lines on standard error, one logfmt record per call:
// ts=... level=... msg=... key=value ...
namespace Xelo::Exporter::Log {

using Fields = QList<std::pair<QString, QString>>;

// A value as logfmt writes it: bare when it needs no quoting, otherwise in
// double quotes with \", \\ and control characters escaped, so that an
// outside text (a target, an error) stays inside its one line.
QString value(const QString &text);

// The whole line, without its line end.
QString format(const QString &level, const QString &message, const Fields &fields);

// Writes one line to standard error (one write, so lines never interleave).
void write(const QString &level, const QString &message, const Fields &fields = {});

} // namespace Xelo::Exporter::Log
