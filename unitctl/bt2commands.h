// SPDX-License-Identifier: MIT
// The bt2 commands of the dispatcher: each runs one operation on the BT2
// module between host mode and run mode, and answers with the exit status
// (0 done, 254 line not opened, 255 a step failed).
#pragma once

int bt2name(int n, char** args);
int bt2mac(int n, char** args);
int bt2art(int n, char** args);
int bt2power(int n, char** args);
int bt2rate(int n, char** args);
int bt2linktout(int n, char** args);
int bt2pagescan(int n, char** args);
int bt2inquiryscan(int n, char** args);
