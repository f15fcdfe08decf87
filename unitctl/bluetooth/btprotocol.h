// SPDX-License-Identifier: MIT
// BT2 Bluetooth module: its serial line, the request/reply frames, and the
// switches between run mode and host mode (where it takes configuration
// requests), steered through its pins PIO2 and PIO3.
//
// Request: opcode, length N, N payload bytes. Reply: the opcode again,
// length L, then L bytes: a status (1 is success) and the data. Two-byte
// numbers go high byte first.
#pragma once

#include <cstddef>
#include <cstdint>

// Transport failures of an exchange.
constexpr int BT2_ERR_NO_REPLY = -9;    // nothing (or, fixed length: not all) within the time-out
constexpr int BT2_ERR_OPCODE = -10;     // reply to another opcode
constexpr int BT2_ERR_NO_LENGTH = -11;  // no length byte
constexpr int BT2_ERR_TOO_LONG = -12;   // length byte above BT2_MAX_LENGTH
constexpr int BT2_ERR_SHORT = -13;      // fewer bytes than the length byte announced
constexpr int BT2_ERR_NO_STATUS = -14;  // length byte 0: the reply carries no status
// doCommandV reports a refusal (status 2..255) as BT2_ERR_STATUS - status,
// below every other code, so that it cannot pass for a count of data bytes.
constexpr int BT2_ERR_STATUS = -256;

constexpr unsigned BT2_MAX_LENGTH = 63;                // largest length byte of a reply
constexpr unsigned BT2_MAX_DATA = BT2_MAX_LENGTH - 1;  // data bytes behind the status
constexpr unsigned BT2_REPLY_TIMEOUT_MS = 500;
constexpr unsigned BT2_HEAD_SIZE = 3;  // opcode, length, status

constexpr uint8_t BT2_STATUS_OK = 1;

// The line to the module; -1 while none is open.
extern int iFD;

extern const uint8_t cmd_switch2host[6];
extern const uint8_t answer_switch2host[BT2_HEAD_SIZE];
extern const uint8_t cmd_switch2run[2];
extern const uint8_t answer_switch2run[BT2_HEAD_SIZE];

// 1 when the line is open (RTS dropped), 0 when it could not be opened.
int bt2_open(const char* path, int speed);
// Closes the line if one is open. Always 1.
int bt2_close();
int bt2_isOpen();

// Variable-length exchange. `data` takes up to BT2_MAX_DATA bytes. Returns
// the number of data bytes when the status is 1, 0 for status 0 (nothing
// copied), BT2_ERR_STATUS - status for a refusal, or a transport failure.
int doCommandV(const uint8_t* frame, int length, uint8_t* data);

// The code that a failed doCommandV stands for in messages: the module's
// status for a refusal, else the transport failure.
int bt2ErrorCode(int result);

// Fixed-length exchange: writes the request and reads a reply of exactly
// `replyLength` bytes into `reply`. The reply is accepted (0) when it begins
// with `head` (opcode, length, status 1) or its status is 0; otherwise the
// result is BT2_ERR_NO_REPLY for a short reply or the status (1..255).
int bt2Exchange(const uint8_t* frame, size_t length, const uint8_t* head, uint8_t* reply, unsigned replyLength);

// General fixed-length exchange: compares the first `compareLength` bytes
// of the reply with `head`; returns 0 (and copies the bytes behind the
// head into `data` when given), BT2_ERR_NO_REPLY for a short reply, or the
// reply's status byte. Replies are 3 to 2 + BT2_MAX_LENGTH bytes long;
// other lengths give BT2_ERR_TOO_LONG with nothing sent.
int doCommand(const uint8_t* frame, int length, const uint8_t* head, int replyLength, int compareLength, uint8_t* data);

// 1 once the module is in host mode; 0 with PIO2 lowered again.
int setHostMode();
// 1 when the module confirmed run mode; PIO2 is lowered either way.
int setRunMode();

// Raises (on != 0) or lowers PIO2; the board I/O result (0 or -1).
int setBT2_PIO2(int on);
// 0x10 while PIO3 is high, 0 when low.
int readBT2_PIO3();
