// Windows-1252, the 8-bit code page of every engine text, and its conversion
// to and from UTF-8 (ansi_text.h), for the programs.
#pragma once

#include "engine/base/ansi_text.h"
