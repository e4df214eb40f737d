#pragma once
// When this build of the program was made, in ISO form, for the start-up log line.

#include <QString>

// "yyyy-MM-dd" and "HH:mm:ss" of the compiler's clock when BuildStamp.cpp was compiled.
QString buildDateIso();
QString buildTimeIso();
