/*
 * Turns text edits on a note into new raw contents for its runs, leaving untouched stretches as
 * they were. loadLiveRuns decodes the runs that have a t into scratch_.live and lays their texts
 * end to end as one note text. rewriteLive maps each edit onto those runs and records each run's
 * new raw content through setRunContent in changeOf_, changes_ and changeText_. For a note without
 * any t, it instead stores a whole escaped text in inserted_. Rendering reads these records later,
 * and scratch_ is reused from call to call.
 */
#include "spreadsheet/formats/ooxml/comments.h"

#include <algorithm>
#include <numeric>

#include "spreadsheet/text/encoding.h"
#include "spreadsheet/text/textdiff.h"
#include "spreadsheet/xml/xstring.h"

namespace spreadsheet::ooxml {
namespace {

std::string sanitized(std::string_view text) {
    return text::sanitizedUtf8(text);
}

// The edits with every text valid UTF-8; a copy only when one is not.
const TextEdits& validEdits(const TextEdits& given, TextEdits& copy) {
    for (const TextEdit& e : given) {
        // Texts that read as themselves are not checked further. The first text that sanitizing
        // would change causes a copy in which every text is sanitized.
        if (!xml::readsAsItself(e.text) && text::sanitizedUtf8(e.text) != e.text) {
            copy = given;
            for (TextEdit& c : copy) c.text = sanitized(c.text);
            return copy;
        }
    }
    return given;
}

}  // namespace

// A run changed again gets a new stretch of changeText_; the old one is simply left behind (only
// sets change a run more than once).
void CommentsPart::setRunContent(std::uint32_t run, std::string_view content, bool addPreserve) {
    // changeOf_ is created on first use with one kUnchanged slot per run; changes_ entries follow
    // the order in which runs are first changed.
    if (changeOf_.empty()) {
        changeOf_.assign(runs_.size(), kUnchanged);
        // Room for every text of the part to change once with its length kept, made resident now.
        std::size_t texts = 0;
        for (const SourceRun& r : runs_) {
            if (r.hasT && r.contentEnd > r.contentBegin) texts += r.contentEnd - r.contentBegin;
        }
        // The extra eighth leaves some room for texts that grow.
        changeText_.reserve(texts + texts / 8);
    }
    std::uint32_t& slot = changeOf_[run];
    // Setting a run back to its original content, with no preserve needed, drops its change and
    // lowers changedRuns_; the changes_ entry is left unused.
    if (content == originalContent(run) && !addPreserve) {
        if (slot != kUnchanged) {
            --changedRuns_;
            slot = kUnchanged;
        }
        return;
    }
    if (slot == kUnchanged) {
        slot = static_cast<std::uint32_t>(changes_.size());
        changes_.emplace_back();
        ++changedRuns_;
    }
    RunChange& c = changes_[slot];
    // New content is always appended, never written in place, so the stretches of other changes
    // keep their offsets.
    c.begin = static_cast<std::uint32_t>(changeText_.size());
    changeText_.append(content);
    c.end = static_cast<std::uint32_t>(changeText_.size());
    c.addPreserve = addPreserve;
}

// Fills scratch_.live from index 0, reusing entries, and returns how many are valid; entries past
// that count are left over from earlier notes. Runs without a t are skipped. For example, raw
// contents "Ab" and "c&amp;" give texts "Ab" at [0, 2) and "c&" at [2, 4).
std::size_t CommentsPart::loadLiveRuns(const Note& n) {
    std::vector<LiveRun>& live = scratch_.live;
    std::size_t liveCount = 0;
    std::uint32_t total = 0;
    for (std::uint32_t r = n.firstRun; r < n.firstRun + n.runCount; ++r) {
        if (!runs_[r].hasT) continue;
        if (liveCount == live.size()) live.emplace_back();
        LiveRun& l = live[liveCount++];
        l.run = r;
        const std::string_view raw = rawContent(r);
        l.asIs = xml::readsAsItself(raw);
        if (l.asIs)
            l.text.assign(raw);
        else
            l.text = xml::decodeContent(raw, &l.rawAt, entities());
        l.begin = total;
        total += static_cast<std::uint32_t>(l.text.size());
        l.end = total;
    }
    return liveCount;
}

bool CommentsPart::rewrite(std::size_t index, const TextRewrite& rewrite) {
    const Note& n = notes_.at(index);
    const std::size_t liveCount = loadLiveRuns(n);
    // With no run holding a t, the callback sees text(index). Its edits go through the TextEdits
    // overload, which loads the runs again and finds none.
    if (liveCount == 0) return this->rewrite(index, rewrite(text(index)));
    // A single run's decoded text is the whole note text, so it is passed without joining.
    if (liveCount == 1) return rewriteLive(index, liveCount, rewrite(scratch_.live[0].text));
    std::string whole;
    for (std::size_t k = 0; k < liveCount; ++k) whole += scratch_.live[k].text;
    return rewriteLive(index, liveCount, rewrite(whole));
}

bool CommentsPart::rewrite(std::size_t index, const TextEdits& given) {
    if (given.empty()) return false;
    return rewriteLive(index, loadLiveRuns(notes_.at(index)), given);
}

bool CommentsPart::rewriteLive(std::size_t index, std::size_t liveCount, const TextEdits& given) {
    if (given.empty()) return false;
    TextEdits copy;
    const TextEdits& edits = validEdits(given, copy);
    std::vector<LiveRun>& live = scratch_.live;
    // total is the length of the note text, the end of its last live run.
    const std::uint32_t total = liveCount == 0 ? 0 : live[liveCount - 1].end;
    if (liveCount == 0) {
        // No <t> at all: the note's text lives in a new <t> of its own.
        auto it = inserted_.find(index);
        // An earlier inserted text is stored escaped, so it is decoded before edits apply to it.
        const std::string old = it == inserted_.end() ? std::string() : xml::decodeContent(it->second);
        for (const TextEdit& e : edits) {
            // Edits are checked against the decoded length, and one reaching past it throws Error.
            if (e.offset + e.length > old.size()) throw Error("an edit beyond the end of a comment text");
        }
        const std::string now = applyEdits(old, edits);
        if (now == old) return false;
        // An empty result drops the insertion, so no empty element is written.
        if (now.empty()) {
            inserted_.erase(index);
        } else {
            std::string content;
            xml::appendEscapedText(content, now);
            inserted_[index] = std::move(content);
        }
        return true;
    }
    for (const TextEdit& e : edits) {
        if (e.offset + e.length > total) throw Error("an edit beyond the end of a comment text");
    }
    std::string& now = scratch_.now;
    if (liveCount == 1 && live[0].asIs && std::all_of(edits.begin(), edits.end(), [](const TextEdit& e) {
            return xml::escapesAsItself(e.text);
        })) {
        // The common case, a note of one run with nothing escaped in it or in what comes in: the
        // new raw content is the new text.
        const LiveRun& l = live[0];
        now.clear();
        std::size_t at = 0;
        // Edits are taken as sorted by offset and not overlapping; the text between them is copied
        // from the run.
        for (const TextEdit& e : edits) {
            now.append(l.text, at, e.offset - at);
            now.append(e.text);
            at = e.offset + e.length;
        }
        now.append(l.text, at);
        if (now == l.text) return false;
        // Not when the edits happen to form an escape, or kept text joins into "]]>".
        if (xml::readsAsItself(now) && now.find("]]>") == std::string::npos) {
            // xml:space is added only when the run lacks preserve and the new text needs it.
            setRunContent(l.run, now, !runs_[l.run].preserve && xml::needsPreserve(now));
            return true;
        }
    }
    // For runs that read as themselves, raw offsets equal text offsets. rawAt becomes 0..size,
    // with one entry past the last character so an end offset maps too.
    for (std::size_t k = 0; k < liveCount; ++k) {
        LiveRun& l = live[k];
        if (!l.asIs) continue;
        l.rawAt.resize(l.text.size() + 1);
        std::iota(l.rawAt.begin(), l.rawAt.end(), std::uint32_t(0));
    }

    // Each edit goes to the run of the first character it replaces (an insertion: of the
    // character before it); the characters it removes leave whichever runs hold them.
    const auto liveEnd = live.begin() + static_cast<std::ptrdiff_t>(liveCount);
    std::vector<std::vector<xml::ContentPiece>>& pieces = scratch_.pieces;
    if (pieces.size() < liveCount) pieces.resize(liveCount);
    std::vector<std::uint32_t>& cursor = scratch_.cursor;
    std::vector<char>& touched = scratch_.touched;
    cursor.resize(liveCount);
    touched.assign(liveCount, 0);
    for (std::size_t k = 0; k < liveCount; ++k) {
        pieces[k].clear();
        cursor[k] = live[k].begin;
    }
    for (const TextEdit& e : edits) {
        const std::size_t o = e.offset, end = e.offset + e.length;
        // key is the first character replaced, or for an insertion the character before it, and
        // upper_bound finds the first run ending after key. With runs [0, 3) and [3, 5), an
        // insertion at 3 has key 2 and lands at the end of run 0, while a replacement at 3 has key
        // 3 and goes to run 1. If no run ends after key, as when every run is empty, run 0 takes
        // the edit.
        const std::size_t key = e.length > 0 ? o : (o > 0 ? o - 1 : 0);
        auto it = std::upper_bound(live.begin(), liveEnd, key,
                                   [](std::size_t v, const LiveRun& l) { return v < l.end; });
        std::size_t target = it == liveEnd ? 0 : static_cast<std::size_t>(it - live.begin());
        // Visits the target and each later run that starts before the edit's end. In each run,
        // text from the cursor up to the edit start is kept, then the cursor skips the removed
        // part, clamped to the run. With "Hello" [0, 5) and " world" [5, 11), replacing 4
        // characters at 3 with "p!": run 0 keeps "Hel", gains "p!" and ends with cursor 5, and run
        // 1's cursor moves to 7, so its tail keeps "orld".
        for (std::size_t k = target; k < liveCount && (k == target || live[k].begin < end); ++k) {
            const std::size_t lo = live[k].begin, hi = live[k].end;
            auto clamp = [&](std::size_t v) { return std::min(std::max(v, lo), hi); };
            const std::size_t cut = clamp(o);
            if (cut > cursor[k]) {
                pieces[k].push_back({static_cast<std::uint32_t>(cursor[k] - lo),
                                     static_cast<std::uint32_t>(cut - lo),
                                     {},
                                     true});
            }
            // Inserted text goes only to the target run.
            if (k == target && !e.text.empty()) pieces[k].push_back({0, 0, e.text, false});
            cursor[k] = static_cast<std::uint32_t>(std::max<std::size_t>(cursor[k], clamp(end)));
            touched[k] = 1;
        }
    }
    bool changed = false;
    std::string& content = scratch_.content;
    for (std::size_t k = 0; k < liveCount; ++k) {
        if (!touched[k]) continue;
        LiveRun& l = live[k];
        // A touched run keeps the rest of its text after its last edit.
        if (cursor[k] < l.end) pieces[k].push_back({cursor[k] - l.begin, l.end - l.begin, {}, true});
        now.clear();
        for (const xml::ContentPiece& p : pieces[k]) {
            if (p.kept)
                now.append(l.text, p.begin, p.end - p.begin);
            else
                now.append(p.inserted);
        }
        // A touched run whose text came out the same is not rewritten.
        if (now == l.text) continue;
        changed = true;
        content.clear();
        // rawAt lets kept pieces be located in the run's raw content.
        xml::appendSplicedContent(content, rawContent(l.run), l.rawAt, pieces[k], now, entities());
        setRunContent(l.run, content, !runs_[l.run].preserve && xml::needsPreserve(now));
    }
    return changed;
}

void CommentsPart::setText(std::size_t index, std::string_view newText) {
    // The new text is sanitized before it is compared with the current text, and only the edits
    // between the two are applied.
    const std::string text = sanitized(newText);
    rewrite(index, text::editsBetween(this->text(index), text));
}

}  // namespace spreadsheet::ooxml
