// SPDX-License-Identifier: MIT
// A QEMU user-mode plugin that counts what a guest program costs an ARM926EJ-S
// where emulated time says nothing: the instructions it executes, and the
// misses of its data accesses in a model of the core's data cache.
//
//   qemu-arm -plugin build/release/bench/libarmcount.so,out=FILE PROGRAM ...
//
// writes "name value" lines to FILE when the guest exits.
//
// The cache model: 16 KB, 4 ways, 32-byte lines (128 sets), indexed and
// tagged by virtual address, replacement round-robin within a set (the
// core's other choice is pseudo-random). Loads that miss fill a line; stores
// that miss go to the write buffer without filling one, as on the ARM926, and
// are counted apart: a line fill stalls the core, a buffered store mostly not.
//
// The guest's own accesses are not the whole story: read(2) copies the file
// from the kernel's page cache into the guest's buffer, and on the board that
// copy runs through the same cache. Each read is modelled as line loads from
// a page-cache stream (kernel addresses, new lines every time) followed by
// line stores to the buffer.
#include "qemu_plugin_api.h"

#include <array>
#include <cstdio>
#include <cstring>

int qemu_plugin_version = 1;

namespace {

constexpr unsigned LINE_BITS = 5;
constexpr unsigned WAYS = 4;
constexpr unsigned SETS = 16 * 1024 / (WAYS << LINE_BITS);
constexpr uint64_t NO_LINE = ~uint64_t{0};

class DataCache {
public:
    DataCache()
    {
        for (Set& set : sets_)
            set.lines.fill(NO_LINE);
    }

    // Whether `line` (an address >> LINE_BITS) is cached; a miss with
    // `fill` replaces the set's next victim.
    bool access(uint64_t line, bool fill)
    {
        Set& set = sets_[line % SETS];
        for (uint64_t cached : set.lines)
            if (cached == line)
                return true;
        if (fill) {
            set.lines[set.victim] = line;
            set.victim = (set.victim + 1) % WAYS;
        }
        return false;
    }

private:
    struct Set {
        std::array<uint64_t, WAYS> lines;
        unsigned victim = 0;
    };
    std::array<Set, SETS> sets_;
};

struct Counts {
    uint64_t instructions = 0;
    uint64_t loads = 0;
    uint64_t loadMisses = 0;
    uint64_t stores = 0;
    uint64_t storeMisses = 0;
    uint64_t readBytes = 0;
    uint64_t readLoadMisses = 0;
    uint64_t readStoreMisses = 0;
};

// The guest runs on one vCPU: qemu-user gives each guest thread its own, and
// the programs measured here have one thread.
DataCache cache;
Counts counts;
char outPath[4096];

// ARM EABI numbers of the calls that copy a file into a guest buffer.
constexpr int64_t SYS_READ = 3;
constexpr int64_t SYS_PREAD64 = 180;
uint64_t pendingBuffer = 0;

// Kernel addresses of the page cache the reads stream from.
constexpr uint64_t PAGE_CACHE_BASE = 0xc0000000;
constexpr uint64_t PAGE_CACHE_SPAN = 0x10000000;
uint64_t pageCacheOffset = 0;

// Lines touched by `size` bytes at `address`; misses counted.
uint64_t touch(uint64_t address, uint64_t size, bool fill)
{
    uint64_t misses = 0;
    for (uint64_t line = address >> LINE_BITS; line <= (address + size - 1) >> LINE_BITS; ++line)
        if (!cache.access(line, fill))
            ++misses;
    return misses;
}

void onMemory(unsigned /*vcpuIndex*/, qemu_plugin_meminfo_t info, uint64_t vaddr, void* /*userdata*/)
{
    uint64_t size = uint64_t{1} << qemu_plugin_mem_size_shift(info);
    if (qemu_plugin_mem_is_store(info)) {
        ++counts.stores;
        counts.storeMisses += touch(vaddr, size, false);
    } else {
        ++counts.loads;
        counts.loadMisses += touch(vaddr, size, true);
    }
}

void onTranslate(qemu_plugin_id_t /*id*/, qemu_plugin_tb* tb)
{
    size_t n = qemu_plugin_tb_n_insns(tb);
    qemu_plugin_register_vcpu_tb_exec_inline(tb, QEMU_PLUGIN_INLINE_ADD_U64, &counts.instructions, n);
    for (size_t i = 0; i < n; ++i)
        qemu_plugin_register_vcpu_mem_cb(qemu_plugin_tb_get_insn(tb, i), onMemory, QEMU_PLUGIN_CB_NO_REGS,
                                         QEMU_PLUGIN_MEM_RW, nullptr);
}

void onSyscall(qemu_plugin_id_t /*id*/, unsigned /*vcpuIndex*/, int64_t number, uint64_t /*fd*/, uint64_t buffer,
               uint64_t /*a3*/, uint64_t /*a4*/, uint64_t /*a5*/, uint64_t /*a6*/, uint64_t /*a7*/, uint64_t /*a8*/)
{
    if (number == SYS_READ || number == SYS_PREAD64)
        pendingBuffer = buffer;
}

void onSyscallReturn(qemu_plugin_id_t /*id*/, unsigned /*vcpuIndex*/, int64_t number, int64_t result)
{
    if ((number != SYS_READ && number != SYS_PREAD64) || result <= 0)
        return;
    auto bytes = static_cast<uint64_t>(result);
    counts.readBytes += bytes;
    counts.readLoadMisses += touch(PAGE_CACHE_BASE + pageCacheOffset, bytes, true);
    pageCacheOffset = (pageCacheOffset + bytes) % PAGE_CACHE_SPAN;
    counts.readStoreMisses += touch(pendingBuffer, bytes, false);
}

void onExit(qemu_plugin_id_t /*id*/, void* /*userdata*/)
{
    FILE* out = fopen(outPath, "w");
    if (out == nullptr) {
        perror(outPath);
        return;
    }
    fprintf(out,
            "instructions %llu\nloads %llu\nload_misses %llu\nstores %llu\nstore_misses %llu\n"
            "read_bytes %llu\nread_load_misses %llu\nread_store_misses %llu\n",
            static_cast<unsigned long long>(counts.instructions), static_cast<unsigned long long>(counts.loads),
            static_cast<unsigned long long>(counts.loadMisses), static_cast<unsigned long long>(counts.stores),
            static_cast<unsigned long long>(counts.storeMisses), static_cast<unsigned long long>(counts.readBytes),
            static_cast<unsigned long long>(counts.readLoadMisses),
            static_cast<unsigned long long>(counts.readStoreMisses));
    if (fclose(out) != 0)
        perror(outPath);
}

}  // namespace

int qemu_plugin_install(qemu_plugin_id_t id, const qemu_info_t* /*info*/, int argc, char** argv)
{
    for (int i = 0; i < argc; ++i)
        if (strncmp(argv[i], "out=", 4) == 0)
            snprintf(outPath, sizeof outPath, "%s", argv[i] + 4);
    if (outPath[0] == '\0') {
        fputs("armcount: give out=FILE for the counts\n", stderr);
        return 1;
    }
    qemu_plugin_register_vcpu_tb_trans_cb(id, onTranslate);
    qemu_plugin_register_vcpu_syscall_cb(id, onSyscall);
    qemu_plugin_register_vcpu_syscall_ret_cb(id, onSyscallReturn);
    qemu_plugin_register_atexit_cb(id, onExit, nullptr);
    return 0;
}
