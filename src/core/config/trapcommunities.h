#pragma once

#include <QString>

namespace Xelo {

// The built-in SNMP communities: every alert trap carries the first (18
// single-byte characters), every test trap the second (12). The console keeps
// them in its settings store; the exporter passes the alert one itself.
inline const QString kBuiltInAlertCommunity = QStringLiteral("xelo-alert-traps01");
inline const QString kBuiltInTestCommunity = QStringLiteral("xelo-test-01");

} // namespace Xelo
