// The 7z reader's shared types: what an archive's entries are, the sink
// extraction writes into and the options of opening. The public header
// (sevenzip.h) and the reader's internals include this alike.
#pragma once

#include "aeskey.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace quillon::sevenzip {

// How stored names become relative paths.
enum class NameMapping
{
    Host,    // keep names as stored ('/' separators); unsafe names still refused
    Windows, // also map characters and names Windows cannot hold, as 7-Zip does
};

struct Entry
{
    std::string path; // UTF-8, '/'-separated, relative, safe (no "..", no root)
    bool isDirectory = false;
    std::uint64_t size = 0;
    bool hasCrc = false;
    std::uint32_t crc = 0;
    bool hasAttributes = false;
    std::uint32_t attributes = 0; // Windows attributes (high 16 bits: POSIX mode when set)
    bool hasModificationTime = false;
    std::uint64_t modificationTime = 0; // FILETIME: 100 ns since 1601-01-01 UTC
};

// Receives the archive's content in archive order. Any `false` stops the
// extraction with an Io error. With Options::writerThread the calls come from
// a writer thread, one at a time, and extract() returns only after the last.
class Sink
{
public:
    virtual ~Sink() = default;
    virtual bool directory(const Entry &entry) = 0;
    virtual bool beginFile(const Entry &entry) = 0;
    virtual bool write(const std::uint8_t *data, std::size_t size) = 0;
    virtual bool endFile(const Entry &entry) = 0; // called after the CRC was checked

    // Writing in place, for sinks that can take a file's bytes at any offset
    // from several threads at once. With Options::writerThread such a sink
    // lets independent blocks and folders decode side by side, each thread
    // writing its output straight where it belongs. A file is then created
    // with createInPlace, written with writeInPlace (from any thread, at the
    // same time as other writes), closed with closeInPlace once all of it is
    // written and its CRC matched, and moved into place with placeInPlace,
    // in archive order among the other entries; one that is not finished is
    // given back with dropInPlace. Every call but writeInPlace comes one at
    // a time; directories and empty files still go through directory(),
    // beginFile() and endFile(), in archive order.
    class Placed
    {
    public:
        virtual ~Placed() = default;
    };
    virtual bool writesInPlace() const { return false; }
    // Creates the file, as beginFile does; null on failure.
    virtual Placed *createInPlace(const Entry &) { return nullptr; }
    virtual bool writeInPlace(Placed &, std::uint64_t, const std::uint8_t *, std::size_t)
    {
        return false;
    }
    // Sets what endFile sets and closes the file.
    virtual bool closeInPlace(Placed &, const Entry &) { return false; }
    // Gives the file its place and frees `file`.
    virtual bool placeInPlace(Placed *file, const Entry &)
    {
        delete file;
        return false;
    }
    // Removes an unfinished file and frees `file`.
    virtual void dropInPlace(Placed *file) { delete file; }
};

struct Options
{
    NameMapping mapping = NameMapping::Host;
    // Archives needing a larger dictionary buffer are refused at open().
    std::uint64_t maxDictionarySize = std::uint64_t(1) << 30;
    // Largest header (after decoding) accepted.
    std::uint64_t maxHeaderSize = std::uint64_t(256) << 20;
    // Threads decoding the blocks of an LZMA2 stream that has several (0: one
    // per processor). The dictionaries of all of them together stay within
    // maxDictionarySize; a stream of one block is decoded on the calling thread.
    unsigned decoderThreads = 0;
    // Hands the data to the sink on a thread of its own, through a bounded
    // queue, while the next data is decoded. The sink is then called from that
    // thread only, and always in archive order.
    bool writerThread = true;
    // Opens AES-256 encrypted archives (aeskey.h); without it they are
    // refused with ErrorKind::NoKey.
    ArchiveKey key;
};

} // namespace quillon::sevenzip
