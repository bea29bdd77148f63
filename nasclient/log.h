#pragma once

#include <QString>

namespace NasClient {

/// Writes one error line to the client's own log, "KeldoAPILog.log", which its first line creates.
void logError(const QString &message);

} // namespace NasClient
