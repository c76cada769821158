// The Workbook stream with its changed text objects: described by the changes, and made a
// stretch at a time as the compound file writer asks for it.
#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <tuple>
#include <utility>

#include "spreadsheet/formats/biff/records.h"
#include "spreadsheet/formats/biff/workbook.h"

namespace spreadsheet::biff {

using namespace records;

RewrittenStream BiffWorkbook::rewritten() const {
    RewrittenStream out;
    out.book_ = this;
    std::vector<RewrittenStream::Change>& changes = out.changes_;
    changes.reserve(changedCount_);
    for (std::size_t i = 0; i < textObjects_.size(); ++i) {
        const TextObject& t = textObjects_[i];
        if (t.edit != TextObject::kUnchanged)
            changes.push_back({t.start, t.end, 0, 0, static_cast<std::uint32_t>(i)});
    }
    std::sort(
        changes.begin(), changes.end(),
        [](const RewrittenStream::Change& a, const RewrittenStream::Change& b) { return a.from < b.from; });
    // A changed text never makes the records it replaces: they would read back as the stored text.
    out.changed_ = !changes.empty();

    std::uint32_t cur = 0;  // in the old stream
    std::uint64_t at = 0;   // in the new one
    for (RewrittenStream::Change& c : changes) {
        if (c.from < cur) {
            detail::fail(
                path_, {.part = "Workbook stream"},
                "two sheets share the records at " + hex(c.from) + "; the workbook cannot be rewritten");
        }
        at += c.from - cur;
        c.size = recordsSize(textObjects_[c.object]);
        if (at + c.size > 0xFFFFFFF0u)
            detail::fail(path_, "the workbook grows beyond the size this format allows");
        c.at = static_cast<std::uint32_t>(at);
        at += c.size;
        cur = c.to;
    }
    at += stream_.size() - cur;
    out.size_ = at;
    if (!changes.empty()) {
        // Sheets that share one substream walk the same records; only a partial overlap breaks.
        std::vector<std::pair<std::uint32_t, std::uint32_t>> spans = substreams_;
        std::sort(spans.begin(), spans.end());
        spans.erase(std::unique(spans.begin(), spans.end()), spans.end());
        for (std::size_t i = 1; i < spans.size(); ++i) {
            if (spans[i].first < spans[i - 1].second) {
                detail::fail(path_, {.part = "Workbook stream"},
                             "the substreams at " + hex(spans[i - 1].first) + " and " + hex(spans[i].first) +
                                 " overlap; the workbook cannot be rewritten");
            }
        }
    }
    if (out.size_ > 0xFFFFFFF0u) detail::fail(path_, "the workbook grows beyond the size this format allows");

    // Positions at or after the end of a replaced block move with it.
    auto moved = [&](std::uint32_t x) -> std::uint32_t {
        auto k = std::upper_bound(changes.begin(), changes.end(), x,
                                  [](std::uint32_t v, const RewrittenStream::Change& c) { return v < c.to; });
        if (k == changes.begin()) return x;
        --k;
        return static_cast<std::uint32_t>(std::int64_t(x) + (std::int64_t(k->at) + k->size - k->to));
    };
    if (!changes.empty()) {
        out.patches_.reserve(offsetFields_.size());
        for (std::uint32_t field : offsetFields_)
            out.patches_.emplace_back(moved(field), moved(u32(stream_, field)));
        for (const auto& [field, value] : anchorPatches_) out.patches_.emplace_back(moved(field), value);
        std::sort(out.patches_.begin(), out.patches_.end());
    }
    return out;
}

void RewrittenStream::copy(std::uint64_t from, std::size_t n, char* dest) const {
    if (n == 0) return;
    // The first change that ends after from; before it lie old bytes, moved by the changes before.
    auto k = std::upper_bound(changes_.begin(), changes_.end(), from, [](std::uint64_t x, const Change& c) {
        return x < std::uint64_t(c.at) + c.size;
    });
    std::uint64_t pos = from;
    const std::uint64_t end = from + n;
    while (pos < end) {
        if (k != changes_.end() && pos >= k->at) {
            if (recordsOf_ != k->object) {
                records_.clear();
                book_->appendRecords(book_->textObjects_[k->object], records_);
                recordsOf_ = k->object;
                if (records_.size() != k->size)
                    throw std::logic_error("text object records of an unexpected size");
            }
            const std::uint64_t changeEnd = std::uint64_t(k->at) + k->size;
            const std::size_t take = static_cast<std::size_t>(std::min(changeEnd, end) - pos);
            std::memcpy(dest + (pos - from), records_.data() + (pos - k->at), take);
            pos += take;
            if (pos == changeEnd) ++k;
            continue;
        }
        // Old bytes up to the next change: the shift is that after the change before.
        std::int64_t shift = 0;
        if (k != changes_.begin()) {
            const Change& before = *(k - 1);
            shift = std::int64_t(before.at) + before.size - before.to;
        }
        const std::uint64_t gapEnd = k != changes_.end() ? k->at : size_;
        const std::size_t take = static_cast<std::size_t>(std::min(gapEnd, end) - pos);
        std::memcpy(dest + (pos - from), book_->stream_.data() + (std::int64_t(pos) - shift), take);
        pos += take;
    }
    // Patched positions: four bytes each, which may straddle the copied range.
    auto p = std::lower_bound(patches_.begin(), patches_.end(), std::make_pair(from >= 3 ? from - 3 : 0, 0u));
    for (; p != patches_.end() && p->first < end; ++p) {
        for (unsigned byte = 0; byte < 4; ++byte) {
            const std::uint64_t b = p->first + byte;
            if (b >= from && b < end) dest[b - from] = static_cast<char>((p->second >> (8 * byte)) & 0xFF);
        }
    }
}

}  // namespace spreadsheet::biff
