// An in-memory Input for the reader tests.
#pragma once

#include "sevenzip.h"

#include <cstring>
#include <string>
#include <vector>

class MemoryInput : public quillon::Input
{
public:
    explicit MemoryInput(std::string data) : m_data(std::move(data)) {}
    std::uint64_t size() const override { return m_data.size(); }
    bool readAt(std::uint64_t offset, void *buffer, std::size_t count) override
    {
        if (offset > m_data.size() || count > m_data.size() - offset)
            return false;
        std::memcpy(buffer, m_data.data() + offset, count);
        return true;
    }
    const std::string &data() const { return m_data; }

private:
    std::string m_data;
};

// Collects what the reader delivers.
class CollectSink : public quillon::sevenzip::Sink
{
public:
    bool directory(const quillon::sevenzip::Entry &entry) override
    {
        paths.push_back(entry.path + "/");
        return true;
    }
    bool beginFile(const quillon::sevenzip::Entry &entry) override
    {
        paths.push_back(entry.path);
        contents.emplace_back();
        return true;
    }
    bool write(const std::uint8_t *data, std::size_t size) override
    {
        contents.back().append(reinterpret_cast<const char *>(data), size);
        return true;
    }
    bool endFile(const quillon::sevenzip::Entry &entry) override
    {
        ++finished;
        done.push_back(entry.path);
        return true;
    }
    std::vector<std::string> paths;
    std::vector<std::string> contents;
    int finished = 0;
    std::vector<std::string> done; // the files finished, in order
};

// Collects what the reader writes in place: `paths`, `contents`, `finished`
// and `done` as CollectSink has them, in the order the files take their
// place; `dropped` counts the files given back unfinished.
class PlacedCollectSink : public CollectSink
{
public:
    struct File : Placed
    {
        std::string path;
        std::string content;
        bool closed = false;
    };
    bool writesInPlace() const override { return true; }
    Placed *createInPlace(const quillon::sevenzip::Entry &entry) override
    {
        auto *file = new File;
        file->path = entry.path;
        file->content.assign(static_cast<std::size_t>(entry.size), '\0');
        ++open;
        ++created;
        return file;
    }
    // Threads write disjoint ranges of a file, so no lock is needed here.
    bool writeInPlace(Placed &placed, std::uint64_t offset, const std::uint8_t *data,
                      std::size_t size) override
    {
        auto &file = static_cast<File &>(placed);
        if (file.closed || offset > file.content.size() || size > file.content.size() - offset)
            return false;
        std::memcpy(&file.content[static_cast<std::size_t>(offset)], data, size);
        return true;
    }
    bool closeInPlace(Placed &placed, const quillon::sevenzip::Entry &) override
    {
        static_cast<File &>(placed).closed = true;
        return true;
    }
    bool placeInPlace(Placed *placed, const quillon::sevenzip::Entry &entry) override
    {
        auto *file = static_cast<File *>(placed);
        const bool ok = file->closed && file->path == entry.path;
        paths.push_back(entry.path);
        contents.push_back(std::move(file->content));
        ++finished;
        done.push_back(entry.path);
        --open;
        delete file;
        return ok;
    }
    void dropInPlace(Placed *placed) override
    {
        ++dropped;
        --open;
        delete placed;
    }
    int dropped = 0;
    int created = 0;
    int open = 0; // created, not yet placed or dropped
};
