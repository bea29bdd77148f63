#pragma once

/// libKeldoAPI: the NAS client. This header is all that libMelko knows of it, so any library that
/// implements it can take its place. Every function may be called from any thread.

#include <cstdint>

extern "C" {

// ---- Start-up and the log; each answers 0 on success --------------------------------------------

/// With `enableLogFile`, lines of `debugLevel` and above go to a file in `logFolder`.
uint32_t PLXInitialization(int debugLevel, const wchar_t *logFolder, bool enableLogFile,
                           bool append);
uint32_t PLXUnInitialization();
uint32_t PLXUpdateDebugLevel(int level);
uint32_t PLXReOpenLogFile();
uint32_t PLXClearLog();

} // extern "C"
