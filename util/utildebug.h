// SPDX-License-Identifier: MIT
// Hex dumps for diagnostics.
#pragma once

#include <cstdio>

void FileDumpData(FILE* out, const void* data, unsigned length, int showChars);
void DumpData(const void* data, unsigned length, int showChars);
void FileDumpDataName(const char* path, const void* data, unsigned length, int showChars);
void FileDumpDataBin(const char* path, const void* data, unsigned length);
