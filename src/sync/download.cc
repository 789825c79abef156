#include "sync/download.h"

#include <algorithm>
#include <limits>
#include <memory>
#include <numeric>
#include <stdexcept>
#include <string_view>
#include <thread>

#include "base/sha256.h"
#include "platform/file.h"
#include "platform/platform.h"
#include "remote/status_text.h"
#include "remote/urls.h"
#include "sync/chunk_build.h"
#include "sync/chunk_store.h"

namespace qm {

namespace fs = std::filesystem;

BlobGroups group_blobs(std::vector<FileEntry> fetch) {
  // Positions sorted by digest, not a table keyed by it: 8 bytes a file while
  // grouping, for a fetch list that may hold 100,000 entries.
  if (fetch.size() >= std::numeric_limits<uint32_t>::max())
    throw std::length_error("too many files to group");
  const size_t n = fetch.size();
  std::vector<uint32_t> order(n);
  std::iota(order.begin(), order.end(), 0u);
  std::sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
    const Digest &x = fetch[a].digest, &y = fetch[b].digest;
    return x != y ? x < y : a < b;
  });
  // Each entry's group is known by the first entry of its digest.
  std::vector<uint32_t> first(n);
  for (size_t k = 0; k < n; ++k)
    first[order[k]] = k > 0 && fetch[order[k]].digest == fetch[order[k - 1]].digest
                          ? first[order[k - 1]]
                          : order[k];
  // By group in the order digests first occur, each group in fetch-list order.
  std::sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
    return first[a] != first[b] ? first[a] < first[b] : a < b;
  });
  std::vector<uint32_t>& dest = first;  // each entry's place
  for (size_t k = 0; k < n; ++k) dest[order[k]] = static_cast<uint32_t>(k);
  std::vector<uint32_t>().swap(order);
  // Moved within the one vector, a cycle at a time, rather than into a second one as long.
  for (size_t i = 0; i < n; ++i) {
    while (dest[i] != i) {
      uint32_t j = dest[i];
      std::swap(fetch[i], fetch[j]);
      std::swap(dest[i], dest[j]);
    }
  }
  std::vector<uint32_t>().swap(dest);
  BlobGroups out;
  out.entries = std::move(fetch);
  std::span<FileEntry> all(out.entries);
  size_t groups = 0;
  for (size_t i = 0; i < n; ++i)
    if (i == 0 || all[i].digest != all[i - 1].digest) ++groups;
  out.groups.reserve(groups);
  for (size_t i = 0; i < n;) {
    size_t end = i + 1;
    while (end < n && all[end].digest == all[i].digest) ++end;
    out.groups.push_back(BlobGroup{all.subspan(i, end - i)});
    i = end;
  }
  return out;
}

namespace {

constexpr size_t kReadBlock = 1 << 20;
// Body pieces are gathered to this size before they are hashed and written.
constexpr size_t kWriteBlock = 256 << 10;

class BlobDownload {
 public:
  BlobDownload(const BlobGroup& group, const DownloadContext& ctx)
      : group_(group),
        ctx_(ctx),
        size_(group.size()),
        chunks_(ctx.chunks && ctx.chunks->index_of(group.digest())) {
    part_ = ctx.staging / (group.digest().hex() + ".part");
  }

  Result<Placed> run() {
    Result<Placed> answer = attempts();
    ctx_.progress->set_retry(retry_shown_, 0);
    return answer;
  }

 private:
  Result<Placed> attempts() {
    for (size_t failures = 0;;) {
      Error reason = attempt();
      if (reason.ok()) break;
      Error answer;
      // A full disk is no fault of the network: another attempt fills it no less.
      if (platform::is_disk_full(reason) || cancelled())
        answer = reason;
      else if (next_host())
        continue;  // no pause: another host has not failed yet
      else if (++failures == kMaxRetries + 1)
        answer = Error::wrap("download_failed", group_.entries.front().path, reason);
      if (!answer.ok()) {
        // A .part that holds nothing only takes a name, and on a full disk room.
        drop_if_empty();
        return answer;
      }
      // Shown from now until the server answers again, so that the player
      // hears of a lost server at once, not when every retry has failed.
      if (connection_lost_) ctx_.progress->set_retry(retry_shown_, failures);
      // A stop ends the pause: a player who pauses while the server is away
      // should not sit out a retry that the stop makes pointless.
      auto until = std::chrono::steady_clock::now() + ctx_.pauses[failures - 1];
      while (!cancelled() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
            std::chrono::milliseconds(50), until - std::chrono::steady_clock::now()));
      if (cancelled()) {
        drop_if_empty();
        return Error::coded("cancelled");
      }
    }
    if (ctx_.chunks && !platform::open_files_replaceable()) ctx_.chunks->let_go(group_.entries);
    Result<Placed> placed = place_blob(group_.entries, part_, ctx_.install_dir);
    if (placed.ok()) ctx_.progress->files_done.fetch_add(1);
    return placed;
  }

  bool cancelled() const {
    return ctx_.cancel->load() || (ctx_.halt != nullptr && ctx_.halt->load());
  }

  // The host that failed the attempt is left for the rest of the job, and
  // the next attempt resumes the ".part" on the next one.
  bool next_host() {
    if (!ctx_.hosts || !host_failed_ || !ctx_.hosts->set_aside(host_)) return false;
    size_t next = ctx_.hosts->current();
    ctx_.progress->leave_server(server_name(ctx_.hosts->base(host_)), next, server_name(ctx_.hosts->base(next)));
    return true;
  }

  void drop_if_empty() {
    std::error_code ec;
    if (fs::is_regular_file(fs::symlink_status(part_, ec)) && fs::file_size(part_, ec) == 0 && !ec)
      fs::remove(part_, ec);
  }

  // A ".part" name that a hard link shares with another file is no file of
  // ours: appending to it would change that file. The name goes, not the file.
  bool shared(const platform::File& file) {
    Result<uint64_t> links = file.link_count();
    if (links.ok() && *links == 1) return false;
    std::error_code ec;
    fs::remove(part_, ec);
    return true;
  }

  // Success when the ".part" file holds the whole, right content.
  Error attempt() {
    offset_ = 0;
    overflow_ = false;
    connection_lost_ = false;
    host_failed_ = false;
    transferred_ = false;
    sha_.reset();
    bool have_part = false;
    if (Error err = resume_from_disk(&have_part); !err.ok()) return err;
    if (chunks_) whole_from_ = offset_;  // what chunks bring counts by their stored bytes
    else count_whole_from(offset_);
    if (offset_ < size_) {
      // Once stopped, no new transfer starts; a complete file is still placed.
      if (cancelled()) return Error::coded("cancelled");
      if (Error err = from_chunks(); !err.ok()) return err;
      if (offset_ < size_)
        if (Error err = receive(); !err.ok()) return err;
    } else {
      bring_progress_up_to_date();
      if (!have_part) {
        platform::File empty;
        if (Error err = empty.open(part_, platform::File::kCreateNew); !err.ok()) return err;
        if (Error err = empty.close(); !err.ok()) return err;
      }
    }
    if (!overflow_ && offset_ == size_ && sha_.digest() == group_.digest()) return Error();
    std::error_code ec;
    fs::remove(part_, ec);
    withdraw_progress();
    chunks_ = false;  // whatever made these bytes, the whole blob makes the next
    host_failed_ = transferred_;  // a .part wrong before the request is nobody's
    return Error::coded("hash mismatch");
  }

  // The rest from chunks while the group has them and none failed it; what
  // they leave in the ".part" file is a prefix the whole blob continues.
  Error from_chunks() {
    if (!chunks_) return Error();
    ChunkOutcome c = continue_from_chunks(group_, ctx_, part_, {sha_, offset_, [this] {
                                            whole_from_ = offset_;
                                            bring_progress_up_to_date();
                                          }});
    if (c.how == ChunkOutcome::kFallBack) {
      // The rest comes whole: more than the plan counted.
      chunks_ = false;
      whole_from_ = offset_;
      ctx_.progress->total.fetch_add(size_ - offset_);
    }
    return c.error;
  }

  Error resume_from_disk(bool* have_part) {
    std::error_code ec;
    platform::Entry entry = platform::entry_at(part_);
    if (entry == platform::Entry::kNone) return Error();
    // Only a file of ours resumes: a link there goes, never what it names.
    if (entry != platform::Entry::kFile || fs::file_size(part_, ec) > size_ || ec) {
      fs::remove(part_, ec);
      return Error();
    }
    platform::File in;
    if (Error err = in.open(part_, platform::File::kRead, platform::File::kNoFollow); !err.ok())
      return err;
    if (shared(in)) return Error();
    std::unique_ptr<char[]> buf(new char[kReadBlock]);
    for (;;) {
      Result<size_t> n = in.read(buf.get(), kReadBlock);
      if (!n.ok()) return n.error();
      if (*n == 0) break;
      sha_.update(buf.get(), *n);
      offset_ += *n;
    }
    *have_part = true;
    return Error();
  }

  Error receive() {
    HttpGet request;
    host_ = ctx_.hosts ? ctx_.hosts->current() : 0;
    transferred_ = true;
    request.url = blob_url(ctx_.hosts ? ctx_.hosts->base(host_) : ctx_.base, group_.digest().hex());
    if (offset_ != 0) request.range_from = offset_;
    request.receive_window = ctx_.receive_window;
    Error file_error;
    bool stopped_by_cancel = false;
    platform::File out;
    pending_.clear();

    request.on_head = [&](int status) {
      ctx_.progress->set_retry(retry_shown_, 0);
      if (offset_ != 0 && status == 206) {
        bring_progress_up_to_date();
        file_error = out.open(part_, platform::File::kAppend, platform::File::kNoFollow);
        // Linked since it was read: the next attempt starts afresh.
        if (file_error.ok() && shared(out)) {
          (void)out.close();
          withdraw_progress();
          file_error = Error::coded("the partial download had a second name");
        }
        return file_error.ok();
      }
      if (status >= 200 && status <= 299) {
        sha_.reset();
        offset_ = 0;
        withdraw_progress();
        count_whole_from(0);
        std::error_code ec;
        fs::remove(part_, ec);
        file_error = out.open(part_, platform::File::kCreateNew);
        return file_error.ok();
      }
      return false;
    };
    request.on_data = [&](const char* data, size_t n) {
      if (cancelled() || (ctx_.limit && !ctx_.limit->take(n, *ctx_.cancel))) {
        stopped_by_cancel = true;
        return false;
      }
      if (offset_ + pending_.size() + n > size_) {
        overflow_ = true;  // longer than the content can be: wrong anyway
        return false;
      }
      ctx_.progress->fetched.fetch_add(n);
      if (pending_.empty() && n >= kWriteBlock) {
        file_error = append(out, data, n);
      } else {
        pending_.insert(pending_.end(), data, data + n);
        if (pending_.size() >= kWriteBlock) file_error = flush(out);
      }
      return file_error.ok();
    };

    HttpResult result = ctx_.client->get(request);
    host_failed_ = result.stage == HttpResult::kNoHead || result.stage == HttpResult::kBody ||
                   result.status < 200 || result.status > 299;
    // What arrived is kept, whatever ended the transfer.
    if (out.is_open()) {
      if (file_error.ok()) file_error = flush(out);
      Error closed = out.close();
      if (file_error.ok()) file_error = closed;
    }
    if (!file_error.ok()) return file_error;
    if (stopped_by_cancel) return Error::coded("cancelled");
    if (result.stage == HttpResult::kNoHead || result.stage == HttpResult::kBody) {
      connection_lost_ = !overflow_;
      return Error::coded(result.error);
    }
    if (result.status < 200 || result.status > 299)
      return Error::coded("HTTP " + status_text(result.status));
    return Error();
  }

  Error flush(platform::File& out) {
    if (pending_.empty()) return Error();
    Error err = append(out, pending_.data(), pending_.size());
    pending_.clear();
    return err;
  }

  Error append(platform::File& out, const char* data, size_t n) {
    sha_.update(data, n);
    if (Error err = out.write(data, n); !err.ok()) return err;
    offset_ += n;
    bring_progress_up_to_date();
    return Error();
  }

  // `done` holds the bytes of the ".part" file from whole_from_ on.
  void bring_progress_up_to_date() {
    uint64_t mine = offset_ - whole_from_;
    ctx_.progress->adjust_done(static_cast<int64_t>(mine) - static_cast<int64_t>(counted_));
    counted_ = mine;
  }

  // The whole blob from `offset` on, where the total counted it from further on.
  void count_whole_from(uint64_t offset) {
    if (offset >= whole_from_) return;
    ctx_.progress->total.fetch_add(whole_from_ - offset);
    whole_from_ = offset;
  }

  void withdraw_progress() {
    ctx_.progress->adjust_done(-static_cast<int64_t>(counted_));
    counted_ = 0;
  }

  const BlobGroup& group_;
  const DownloadContext& ctx_;
  const uint64_t size_;
  fs::path part_;
  uint64_t offset_ = 0;   // bytes in the ".part" file and in the digest
  uint64_t counted_ = 0;  // bytes this group has added to `done`
  // Bytes before it came from chunks (or an earlier job's rebuild): the
  // total counts the blob only from there.
  uint64_t whole_from_ = 0;
  bool overflow_ = false;
  bool connection_lost_ = false;  // the last attempt got no answer, or lost it
  size_t retry_shown_ = 0;        // the retry shown in the progress, 0 for none
  bool chunks_;  // the group's content is also published as chunks
  size_t host_ = 0;            // of the attempt's transfer
  bool transferred_ = false;   // the attempt sent a request
  bool host_failed_ = false;   // and the host is what failed it
  Sha256 sha_;
  std::vector<char> pending_;
};

}  // namespace

Result<Placed> fetch_blob(const BlobGroup& group, const DownloadContext& ctx) {
  return BlobDownload(group, ctx).run();
}

}  // namespace qm
