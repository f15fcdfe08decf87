// SPDX-License-Identifier: MIT
// BT2 module settings: one request per operation, made in host mode on the
// open line (btprotocol.h). Each operation prints what it read or set, or a
// failure line with the error code, and returns 1 on success, 0 on failure
// (readArticle: the number of data bytes, or -1).
#pragma once

#include "unitctl/bluetooth/btprotocol.h"

#include <cstdint>

// Module speed codes: bits per second of codes 0..14.
constexpr int BT2_SPEED_CODES = 15;
// NOLINTNEXTLINE(bugprone-reserved-identifier): the board's fixed global name
extern const int32_t _baud_table[BT2_SPEED_CODES];

// Request templates; the operations write their variable bytes in place.
extern uint8_t cmd_readserialsettings[2];
extern uint8_t cmd_setserialsettings[7];
extern uint8_t cmd_readLocalName[2];
extern uint8_t cmd_setLocalName[1];
extern uint8_t cmd_readArticle[2];
extern uint8_t cmd_readMAC[2];
extern uint8_t cmd_setTroughputMode[3];
extern uint8_t cmd_setLatencyMode[3];
extern uint8_t cmd_setlinktimeout[4];
extern uint8_t cmd_setinqscan[6];
extern uint8_t cmd_setpagescan[6];
extern uint8_t cmd_readdefaultpwr[2];
extern uint8_t cmd_setdefaultpwr[4];
extern uint8_t cmd_setDisconnect[3];

// Expected reply heads: opcode, length, status 1.
extern const uint8_t answer_readserialsettings[BT2_HEAD_SIZE];
extern const uint8_t answer_setserialsettings[BT2_HEAD_SIZE];
extern const uint8_t answer_setMode[BT2_HEAD_SIZE];
extern const uint8_t answer_setlinktimeout[BT2_HEAD_SIZE];
extern const uint8_t answer_setinqscan[BT2_HEAD_SIZE];
extern const uint8_t answer_setpagescan[BT2_HEAD_SIZE];
extern const uint8_t answer_readdefaultpwr[BT2_HEAD_SIZE];
extern const uint8_t answer_setdefaultpwr[BT2_HEAD_SIZE];
extern const uint8_t answer_setDisconnect[BT2_HEAD_SIZE];

// Milliseconds to units of 0.625 ms, in 32-bit arithmetic; the frames carry
// the low 16 bits.
int32_t msToSlots(int32_t ms);

int readArticle(char* buffer);             // at least BT2_MAX_DATA + 1 bytes
int readMAC(uint8_t* buffer);              // at least BT2_MAX_DATA bytes
int setLocalName(const char* name);        // the first 32 bytes are sent
int readLocalName(char* buffer);           // at least 33 bytes
int setInqScan(int interval, int window);  // milliseconds
int setPageScan(int interval, int window);
int setLinkTimeout(int timeout);  // milliseconds
int setTroughputMode();
int setLatencyMode();
int setSerialSettings(int speed);  // bits per second, codes 1..14 only
int readSerialSettings(int32_t* speed);
int setDefaultPower(int power);  // dBm
int readDefaultPower(int16_t* power);
