// The boot sector program of a disk that flpinit makes: it holds no
// system, so it says so and reboots.
//
// The BIOS loads the sector to 0000:7C00 and enters it there; the jump at
// offset 0 lands on this code at offset 0x28 (0x7C28), and the message
// follows at offset 0x59 (0x7C59).
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace bootcode {

constexpr unsigned CODEAT = 0x28;
constexpr unsigned CODEROOM = 49;  // 0x28 up to the message
constexpr unsigned MESSAGEAT = 0x59;
constexpr unsigned IDENTAT = 0x9A;

constexpr std::string_view message = "\r\nNon System disk\r\nInsert system disk\r\nStrike any key to reboot\r\n";
constexpr std::string_view ident = "QEL Plimo Disk Operating System format utility";

// Real-mode 8086 code.
constexpr std::array<uint8_t, 41> code{
	0xFA,              // 7C28  cli
	0x8C, 0xC8,        // 7C29  mov ax, cs
	0x8E, 0xD8,        // 7C2B  mov ds, ax
	0x8E, 0xC0,        // 7C2D  mov es, ax
	0x8E, 0xD0,        // 7C2F  mov ss, ax
	0xBC, 0x00, 0x7C,  // 7C31  mov sp, 7C00h
	0xFB,              // 7C34  sti
	0xBE, 0x59, 0x7C,  // 7C35  mov si, 7C59h    the message
	0xB9, 0x41, 0x00,  // 7C38  mov cx, 65       its length
	0xFC,              // 7C3B  cld
	0xAC,              // 7C3C  next: lodsb
	0xB4, 0x0E,        // 7C3D  mov ah, 0Eh      teletype output
	0xBB, 0x07, 0x00,  // 7C3F  mov bx, 0007h    page 0, grey
	0xCD, 0x10,        // 7C42  int 10h
	0xE2, 0xF6,        // 7C44  loop next
	0x32, 0xE4,        // 7C46  xor ah, ah       wait for a key
	0xCD, 0x16,        // 7C48  int 16h
	0xCD, 0x19,        // 7C4A  int 19h          bootstrap again
	0xEA, 0xF0, 0xFF, 0x00, 0xF0,  // 7C4C  jmp F000:FFF0  reset, should it return
};

static_assert(code.size() <= CODEROOM);
static_assert(CODEAT + CODEROOM == MESSAGEAT);
static_assert(message.size() == 65);
static_assert(MESSAGEAT + message.size() == IDENTAT);
static_assert(ident.size() == 46);

}  // namespace bootcode
