// Template matching: the searched areas of a screenshot, the scans and the public matchers.
#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "vision/frame_util.h"
#include "vision/vision_impl.h"
#include "vision/vision_log.h"

namespace sarvik::vision {


namespace {

// An area larger than this is searched coarse to fine: the half-size pass finds where the
// template can be, and only windows around those places are searched at full size. Preparing
// a whole screenshot at full size takes some 50 MB and every template scale's transform as much
// again, which is what kept a bot's memory high and a screen of templates slow.
constexpr size_t LARGE_AREA = 360000;
constexpr size_t MAX_WINDOWS = 8;            // places tried by template_match and best_match_score
constexpr size_t MAX_FIND_ALL_WINDOWS = 32;  // places tried by find_all

// The largest size of any variant at any of the steps.
cv::Size largest(const std::vector<std::pair<std::string, cv::Mat>>& variants, const std::vector<double>& steps) {
  // Sizes grow with the step, so the largest step alone gives each variant's largest size. Width
  // and height are maximised apart and may come from different variants: 100x40 and 60x80 at 1.25
  // become 125x50 and 75x100, and the result is 125x100.
  double top = 0;
  for (double s : steps) top = std::max(top, s);
  cv::Size out(1, 1);
  for (const auto& [name, image] : variants) {
    const cv::Size s = scaled_size(image, top);
    out.width = std::max(out.width, s.width);
    out.height = std::max(out.height, s.height);
  }
  return out;
}

}  // namespace

// --- frames ---

bool Vision::use_frame(const cv::Mat& screen) {
  // An empty image is turned down before the remembered frame is touched, so the contexts prepared
  // for it stay usable.
  if (screen.empty()) return false;
  Impl& m = *impl_;
  // The hash is taken on every call because a caller may write a new picture into the same buffer;
  // address, size, type and step would then all be equal while the prepared contexts describe the
  // old picture.
  const uint64_t hash = frame_hash(screen);
  const bool same = m.has_frame && m.source.data == screen.data && m.source.size() == screen.size() &&
                    m.source.type() == screen.type() && m.source.step == screen.step && m.source_hash == hash;
  if (same) return true;
  // Everything derived from the old screenshot goes before the conversion. If the conversion gives
  // nothing, has_frame stays false and no context of the earlier picture can answer for this one.
  m.drop_frame();
  m.bgr = to_bgr8(screen);
  if (m.bgr.empty()) {
    vision_log.debug("Skrinshot formati qo'llab-quvvatlanmaydi (kanallar=%d)", screen.channels());
    return false;
  }
  m.source = screen;
  m.source_hash = hash;
  m.has_frame = true;
  return true;
}

std::shared_ptr<Vision::SearchContext> Vision::context_at(const cv::Rect& rect, bool smoothed) {
  Impl& m = *impl_;
  // Areas are shared by exact rectangle and smoothing flag. The same rectangle compared sharp and
  // smoothed makes two contexts, since their images, transforms and remembered scores differ.
  for (const auto& c : m.contexts) {
    if (c->rect == rect && c->smoothed == smoothed) return c;
  }
  auto ctx = std::make_shared<SearchContext>();
  ctx->rect = rect;
  ctx->smoothed = smoothed;
  if (smoothed) {
    // The whole frame is blurred once, on the first smoothed area, and areas are cut from the
    // result. Pixels at an area's edge are thus blended with what really surrounds them on the
    // screen. drop_frame releases the image, which is what makes the next frame blur again.
    if (m.smooth.empty()) cv::GaussianBlur(m.bgr, m.smooth, cv::Size(0, 0), MATCH_SMOOTHING);
    // A view into the frame's pixels, not a copy; the Mat header shares ownership of the buffer,
    // so the context stays valid even if the frame is dropped while a caller still holds it.
    ctx->full.image = m.smooth(rect);
    ctx->full.robust = true;
  } else {
    ctx->full.image = m.bgr(rect);
    // Zero makes scaled_template return the resized template without blur and without cutting its
    // edge band, which matches the sharp image it is scored on.
    ctx->full.smoothing = 0.0;
  }
  // The oldest prepared areas go first when there are many or they take much memory.
  auto bytes = [](const SearchContext& c) {
    // Counts only the prepared transforms of the full and half levels. The images and the
    // remembered scores are left out of the limit.
    size_t n = c.full.prepared ? c.full.prepared->bytes() : 0;
    if (c.half && c.half->prepared) n += c.half->prepared->bytes();
    return n;
  };
  size_t total = 0;
  for (const auto& c : m.contexts) total += bytes(*c);
  // Eviction follows the order of creation, not of last use. The new area is not prepared yet and
  // counts as nothing here, so the total can pass MAX_CONTEXT_BYTES until the next area is added.
  // An evicted context lives on while a caller holds its shared_ptr.
  while (!m.contexts.empty() && (m.contexts.size() >= MAX_CONTEXTS_PER_FRAME || total > MAX_CONTEXT_BYTES)) {
    total -= bytes(*m.contexts.front());
    m.contexts.erase(m.contexts.begin());
  }
  m.contexts.push_back(ctx);
  return ctx;
}

std::shared_ptr<Vision::SearchContext> Vision::context_for(const cv::Mat& screen, std::optional<Region> roi,
                                                           cv::Point* offset, bool smoothed) {
  *offset = cv::Point(0, 0);
  if (!use_frame(screen)) return nullptr;
  const cv::Mat& bgr = impl_->bgr;
  cv::Rect rect(0, 0, bgr.cols, bgr.rows);
  if (roi) {
    const int x0 = std::max(0, roi->x), y0 = std::max(0, roi->y);
    // The far edges are clipped to the frame and a width or height below 1 counts as 1. On a frame
    // 1920 wide, x = 1900 with w = 50 gives x1 = 1920, so 20 columns are searched.
    const int x1 = std::min(bgr.cols, x0 + std::max(1, roi->w));
    const int y1 = std::min(bgr.rows, y0 + std::max(1, roi->h));
    // A region wholly outside the frame searches the whole frame.
    if (x1 > x0 && y1 > y0) rect = cv::Rect(x0, y0, x1 - x0, y1 - y0);
  }
  *offset = rect.tl();
  return context_at(rect, smoothed);
}

std::shared_ptr<Vision::SearchContext> Vision::window_context(const SearchContext& area, cv::Point centre,
                                                              cv::Size size, int margin) {
  const cv::Rect frame(0, 0, impl_->bgr.cols, impl_->bgr.rows);
  // `centre` counts from the area's corner, so the area's origin is added to get frame pixels.
  // With the area at (100,50), centre (40,30), size 60x20 and margin 16, the window starts at
  // (94,54) and measures 92x52.
  const cv::Rect window(area.rect.x + centre.x - size.width / 2 - margin, area.rect.y + centre.y - size.height / 2 - margin,
                        size.width + 2 * margin, size.height + 2 * margin);
  // Clipping to the area keeps a match inside the region that was asked for. In the example above
  // the left edge moves from 94 to 100 and the width falls to 86. Templates larger than what
  // remains are skipped by evaluate.
  const cv::Rect clipped = window & area.rect & frame;
  if (clipped.empty()) return nullptr;
  // Going through context_at lets a window asked for again on the same frame reuse its transform
  // and scores. It may also push `area` out of the frame's list, so callers must hold their own
  // shared_ptr to the area.
  return context_at(clipped, area.smoothed);
}

// The limit is a pixel count and is exclusive: a 600x600 area has exactly 360000 pixels and is
// still searched whole, while 1280x720 has 921600 and goes coarse to fine.
bool Vision::is_large(const SearchContext& ctx) const { return ctx.full.image.total() > LARGE_AREA; }

Vision::Level* Vision::half_level(SearchContext& ctx) {
  if (!ctx.half_tried) {
    // Set before the attempt, so a failed reduction is not tried again for this context; later
    // calls get the same null and their callers fall back to full size.
    ctx.half_tried = true;
    try {
      const cv::Size size(std::max(1, static_cast<int>(std::floor(ctx.full.image.cols * QUICK_REJECT_DOWNSCALE))),
                          std::max(1, static_cast<int>(std::floor(ctx.full.image.rows * QUICK_REJECT_DOWNSCALE))));
      // Built in a local and moved into the context only after the resize succeeded. An exception
      // therefore leaves ctx.half null instead of half made.
      auto half = std::make_unique<Level>();
      cv::resize(ctx.full.image, half->image, size, 0, 0, cv::INTER_AREA);
      // The blur shrinks with the picture, so templates scored on this level lose the same share
      // of detail as at full size. A sharp area keeps 0 here too.
      half->smoothing = ctx.full.smoothing * QUICK_REJECT_DOWNSCALE;
      half->robust = ctx.full.robust;
      ctx.half = std::move(half);
      ++stats_.reduced_frames_built;
    } catch (const cv::Exception& e) {
      vision_log.debug("Past-rezolyutsiya kichraytirish xatosi (e'tiborsiz): %s", e.what());
    }
  }
  return ctx.half.get();
}

// --- matching ---

Vision::ScanOutcome Vision::scan(Level& level, const Variants& variants, const std::vector<Pair>& pairs,
                                 std::optional<double> stop_at, std::optional<double> candidate_threshold,
                                 std::vector<PairResult>& results) {
  Impl& m = *impl_;
  // Must run on the calling thread before the pool starts: evaluate reads level.prepared from
  // several workers without a lock.
  m.ensure_prepared(level, stats_);
  // One slot per pair, made in advance, lets each worker write its own result without locking.
  // Pairs that an early stop leaves untried keep evaluated = false, and readers of `results` must
  // check that flag.
  results.assign(pairs.size(), PairResult{});
  ScanOutcome out;
  // Without an early stop everything is one batch; with it, batches as wide as the pool,
  // read back in order, so the first acceptable pair wins exactly as in a sequential scan.
  const size_t chunk = stop_at ? static_cast<size_t>(m.chunk()) : pairs.size();
  for (size_t start = 0; start < pairs.size() && chunk > 0; start += chunk) {
    // With two threads and five pairs the batches are 0-1, 2-3 and 4. If pair 2 reaches the stop
    // score, pair 3 has been computed as well but does not affect the outcome, and pair 4 is not
    // started.
    const size_t n = std::min(chunk, pairs.size() - start);
    m.pool->run(n, [&](size_t i) {
      const Pair& p = pairs[start + i];
      results[start + i] =
          m.evaluate(level, variants[p.variant].first, variants[p.variant].second, p.scale, candidate_threshold);
    });
    for (size_t i = start; i < start + n; ++i) {
      if (!results[i].evaluated) continue;
      // The strict comparison keeps the earlier pair when scores are equal, so the order of
      // `pairs` settles ties.
      if (!out.best || results[i].score > results[*out.best].score) out.best = i;
      if (stop_at && results[*out.best].score >= *stop_at) {
        out.reached = true;
        // Workers count in atomics inside Impl; the plain counters that stats() exposes are
        // refreshed here and at the normal end of the scan.
        stats_.correlations = m.correlations;
        stats_.spectra_reused = m.spectra_reused;
        return out;
      }
    }
  }
  stats_.correlations = m.correlations;
  stats_.spectra_reused = m.spectra_reused;
  return out;
}

Vision::QuickVerdict Vision::quick_reject(SearchContext& ctx, const Variants& variants, double threshold) {
  Level* half = half_level(ctx);
  // Without a half-size copy nothing can be ruled out, so the answer is "not rejected" and the
  // full-size scan decides.
  if (!half) return {false, 0.0};
  // The bar is lowered by a margin because shrinking costs detail and a true match may score lower
  // here than at full size. It is kept from going below zero.
  const double low = std::max(0.0, threshold - QUICK_REJECT_MARGIN);
  std::vector<Pair> pairs;
  for (size_t v = 0; v < variants.size(); ++v) {
    // The template is shrunk along with the image while `step` keeps the full-size value. At half
    // size, step 1.2 is applied as scale 0.6.
    for (double s : scale_steps_) pairs.push_back(Pair{v, s * QUICK_REJECT_DOWNSCALE, s});
  }
  std::vector<PairResult> results;
  // One pair reaching the lowered bar ends the pass, since the caller only needs to know that a
  // full-size search is worthwhile.
  const ScanOutcome o = scan(*half, variants, pairs, low, std::nullopt, results);
  const double best = o.best ? results[*o.best].score : 0.0;
  // Anything else is a rejection, including the case where no scaled template fits in the area;
  // `best` is then 0.
  if (o.reached) return {false, best};
  ++stats_.quick_rejects;
  return {true, best};
}

std::optional<std::vector<Vision::Place>> Vision::half_size_places(SearchContext& ctx, const Variants& variants,
                                                                   double threshold, size_t max_places, double* best,
                                                                   bool stop_when_clear) {
  *best = 0.0;
  Level* half = half_level(ctx);
  // Absent means "could not look" and sends callers to a full-size search; an empty list means
  // "looked and found nothing" and ends theirs.
  if (!half) return std::nullopt;
  const double low = std::max(0.0, threshold - QUICK_REJECT_MARGIN);
  std::vector<Pair> pairs;
  // The order matters when the pass may stop early: steps close to 1.0 are tried first within each
  // variant. The pair's step is kept at its full-size value and only its scale is reduced.
  for (const Pair& p : scan_order(variants, std::nullopt, std::nullopt))
    pairs.push_back(Pair{p.variant, p.step * QUICK_REJECT_DOWNSCALE, p.step});
  std::vector<PairResult> results;
  // Looking for one match, the pass may stop once a half-size score is as good as a match
  // needs; looking for every copy or for the best score, it tries every step.
  const ScanOutcome o =
      scan(*half, variants, pairs, stop_when_clear ? std::optional<double>(threshold) : std::nullopt, low, results);
  if (o.best) *best = results[*o.best].score;
  std::vector<Candidate> pooled;
  // The shortest side, in half-size pixels, of any template actually scored. If none was, the pool
  // is empty and the function returns before this starting value is used.
  int smallest = INT32_MAX;
  for (size_t i = 0; i < results.size(); ++i) {
    if (!results[i].evaluated) continue;
    smallest = std::min(smallest, std::min(results[i].size.width, results[i].size.height));
    for (const Candidate& c : results[i].candidates) pooled.push_back(c);
  }
  std::vector<Place> out;
  if (pooled.empty()) return out;
  // One place per object, whatever the number of scales and neighbouring positions that see it.
  const std::vector<Candidate> kept = suppress_neighbours(std::move(pooled), std::max(3.0, smallest * 0.5));
  for (const Candidate& c : kept) {
    if (out.size() >= max_places) break;
    // Back to the pixels of the searched area: a centre at (50,30) in the half-size copy becomes
    // (100,60). Rounding and the coarse positions are why callers search a window with a margin
    // around it.
    out.push_back(Place{cv::Point(static_cast<int>(c.x / QUICK_REJECT_DOWNSCALE), static_cast<int>(c.y / QUICK_REJECT_DOWNSCALE)),
                        c.score});
  }
  return out;
}

std::vector<Vision::Pair> Vision::scan_order(const Variants& variants, std::optional<size_t> last_variant,
                                             std::optional<double> last_scale) const {
  std::vector<double> by_distance = scale_steps_;
  // Steps nearest to the template's own size come first, and the stable sort keeps the configured
  // order for equal distances: 1.25, 1.0, 0.75 becomes 1.0, 1.25, 0.75.
  std::stable_sort(by_distance.begin(), by_distance.end(),
                   [](double a, double b) { return std::fabs(a - 1.0) < std::fabs(b - 1.0); });
  std::vector<Pair> pairs;
  for (size_t v = 0; v < variants.size(); ++v) {
    std::vector<double> steps = by_distance;
    if (last_variant && *last_variant == v && last_scale) {
      // Exact comparison of doubles works because the remembered step was copied from such a list.
      // If the working steps have changed since and it is gone, the order by distance stands.
      auto it = std::find(steps.begin(), steps.end(), *last_scale);
      // Moves the remembered step to the front and shifts the ones before it back by one: with
      // 0.75 remembered, 1.0, 1.25, 0.75 becomes 0.75, 1.0, 1.25. The order of the variants is not
      // changed.
      if (it != steps.end()) std::rotate(steps.begin(), it, it + 1);
    }
    for (double s : steps) pairs.push_back(Pair{v, s, s});
  }
  return pairs;
}

std::vector<Vision::Pair> Vision::all_pairs(const Variants& variants) const {
  // Plain order, for scans that try every pair; there the order only decides between equal scores.
  std::vector<Pair> pairs;
  for (size_t v = 0; v < variants.size(); ++v) {
    for (double s : scale_steps_) pairs.push_back(Pair{v, s, s});
  }
  return pairs;
}

std::optional<size_t> Vision::variant_index(const Variants& variants, const std::string& name) const {
  for (size_t i = 0; i < variants.size(); ++i) {
    if (variants[i].first == name) return i;
  }
  return std::nullopt;
}

std::shared_ptr<Vision::SearchContext> Vision::last_place_window(SearchContext& area, const std::string& name,
                                                                 const Variants& variants, size_t variant, double scale) {
  auto place = last_place_.find(name);
  if (place == last_place_.end()) return nullptr;
  // Places are stored in frame pixels so that they hold for whatever area is searched next. One
  // that falls outside this area gives null, and the caller goes on to the normal search.
  const cv::Point centre = place->second - area.rect.tl();
  if (!cv::Rect(0, 0, area.rect.width, area.rect.height).contains(centre)) return nullptr;
  const cv::Size size = scaled_size(variants[variant].second, scale);
  // The element may have moved a little (a camera step, an animation).
  return window_context(area, centre, size, std::max(16, std::max(size.width, size.height) / 3));
}

std::pair<Vision::Pair, Vision::PairResult> Vision::refine_step(Level& level, const Variants& variants, const Pair& found,
                                                                const PairResult& result) {
  // The scan stops at the first step that is good enough; its neighbours are tried too, so that
  // the step remembered for the next screenshots is the one that fits best.
  std::pair<Pair, PairResult> best{found, result};
  // Sorted in a copy, because scale_steps_ is not assumed to be in order and "neighbour" here
  // means the next smaller and next larger step.
  std::vector<double> steps = scale_steps_;
  std::sort(steps.begin(), steps.end());
  const auto it = std::find(steps.begin(), steps.end(), found.step);
  if (it == steps.end()) return best;
  std::vector<Pair> around;
  if (it != steps.begin()) around.push_back(Pair{found.variant, *(it - 1), *(it - 1)});
  if (it + 1 != steps.end()) around.push_back(Pair{found.variant, *(it + 1), *(it + 1)});
  if (around.empty()) return best;
  std::vector<PairResult> results;
  // No stop score, so both neighbours are scored. One already tried on this level comes from the
  // level's remembered scores, except in the plain form.
  scan(level, variants, around, std::nullopt, std::nullopt, results);
  for (size_t i = 0; i < around.size(); ++i) {
    // The found pair is replaced only by a strictly better one, so the result cannot drop below
    // the score that ended the scan. With 1.0 at 0.84 and 1.1 at 0.91, step 1.1 is returned and
    // remembered.
    if (results[i].evaluated && results[i].score > best.second.score) best = {around[i], results[i]};
  }
  return best;
}

std::optional<Match> Vision::template_match(const cv::Mat& screen, const std::string& name,
                                            std::optional<double> confidence, int method, std::optional<Region> roi) {
  if (method != cv::TM_CCOEFF_NORMED) throw std::invalid_argument("template_match: only TM_CCOEFF_NORMED is supported");
  const double threshold = confidence.value_or(default_confidence_);
  // Inside the region where the screen keeps this element, the comparison is smoothed (see
  // MATCH_SMOOTHING); on the whole frame and in a caller's own region it stays sharp, where
  // more unrelated things look alike.
  const bool smoothed = !roi && search_region(name);
  if (!roi) roi = search_region(name);
  cv::Point offset;
  auto ctx = context_for(screen, roi, &offset, smoothed);
  if (!ctx) return std::nullopt;
  const Variants variants = loaded_variants(name);
  if (variants.empty()) return std::nullopt;
  const bool large = is_large(*ctx);
  auto accept = [&](SearchContext& where, const Pair& p, const PairResult& r, bool cached) {
    // Adds the area's origin to the template's top-left and half its size: area at (100,200), loc
    // (10,20) and size 60x40 give the centre (140,240) in frame pixels.
    const cv::Point c(where.rect.x + r.loc.x + r.size.width / 2, where.rect.y + r.loc.y + r.size.height / 2);
    // The step and the place are stored together, as last_place_window needs both to size and
    // position its window on a later screenshot.
    last_hit_[name] = {variants[p.variant].first, p.step};
    last_place_[name] = c;
    impl_->remember(where.full, variants[p.variant].first, variants[p.variant].second, p.scale);
    if (cached) {
      vision_log.debug("Template topildi '%s' (kesh, variant %s, masshtab %.4f): (%d,%d) score=%.3f", name,
                       variants[p.variant].first, p.step, c.x, c.y, r.score);
    } else {
      vision_log.debug("Template topildi '%s' (variant %s, masshtab %.4f): (%d,%d) score=%.3f", name, variants[p.variant].first,
                       p.step, c.x, c.y, r.score);
    }
    return Match{c.x, c.y, r.score};
  };

  const std::optional<std::pair<std::string, double>> last = last_hit(name);
  const std::optional<size_t> last_variant = last ? variant_index(variants, last->first) : std::nullopt;
  std::vector<PairResult> results;
  if (last_variant) {
    const Pair p{*last_variant, last->second, last->second};
    // On a large area the remembered scale is tried where the template was last seen.
    std::shared_ptr<SearchContext> where = large ? last_place_window(*ctx, name, variants, *last_variant, last->second) : ctx;
    // `where` is null when a large area has no usable last place. The try at the remembered step
    // costs one score map and runs before the half-size pass; a score below the threshold just
    // falls through to the full search.
    if (where) {
      scan(where->full, variants, {p}, std::nullopt, std::nullopt, results);
      if (results[0].evaluated && results[0].score >= threshold) return accept(*where, p, results[0], true);
    }
  }

  const std::vector<Pair> pairs = scan_order(variants, last_variant, last ? std::optional<double>(last->second) : std::nullopt);
  double best = 0.0;
  if (large) {
    double half_best = 0.0;
    const auto places = half_size_places(*ctx, variants, threshold, MAX_WINDOWS, &half_best, true);
    if (places && places->empty()) {
      ++stats_.quick_rejects;
      vision_log.debug("Template '%s' past-rezolyutsiyada RAD ETILDI (tez)", name);
      return std::nullopt;
    }
    if (places) {
      ++stats_.full_scans;
      // Windows are sized for the largest variant at the largest step, so every pair can fit
      // around the place unless the area's edge cuts the window.
      const cv::Size size = largest(variants, scale_steps_);
      for (const Place& place : *places) {
        // The margin makes up for the coarse place. A largest size of 120x60 gives 20 pixels on
        // every side, hence a 160x100 window.
        auto window = window_context(*ctx, place.centre, size, std::max(10, std::max(size.width, size.height) / 6));
        if (!window) continue;
        const ScanOutcome o = scan(window->full, variants, pairs, threshold, std::nullopt, results);
        if (o.best) best = std::max(best, results[*o.best].score);
        // Places come best first and the first window to reach the threshold ends the search;
        // later windows are not compared with it.
        if (o.reached) {
          const auto [p, r] = refine_step(window->full, variants, pairs[*o.best], results[*o.best]);
          return accept(*window, p, r, false);
        }
      }
      vision_log.debug("Template topilmadi '%s' (eng yaxshi score=%.3f < %.3f)", name, best, threshold);
      // Once the half-size pass has named places, a failure in all their windows is final and the
      // rest of the area is not searched at full size.
      return std::nullopt;
    }
    // Without a half-size copy the whole area is searched at full size.
  } else if (quick_reject(*ctx, variants, threshold).rejected) {
    vision_log.debug("Template '%s' past-rezolyutsiyada RAD ETILDI (tez)", name);
    return std::nullopt;
  }

  ++stats_.full_scans;
  const ScanOutcome o = scan(ctx->full, variants, pairs, threshold, std::nullopt, results);
  if (o.reached) {
    const auto [p, r] = refine_step(ctx->full, variants, pairs[*o.best], results[*o.best]);
    return accept(*ctx, p, r, false);
  }
  vision_log.debug("Template topilmadi '%s' (eng yaxshi score=%.3f < %.3f)", name, o.best ? results[*o.best].score : 0.0,
                   threshold);
  return std::nullopt;
}

bool Vision::is_visible(const cv::Mat& screen, const std::string& name, std::optional<double> confidence) {
  // Being a full template_match, a positive answer also updates the remembered step and place that
  // later calls start from.
  return template_match(screen, name, confidence).has_value();
}

double Vision::best_match_score(const cv::Mat& screen, const std::string& name, std::optional<Region> roi) {
  const bool smoothed = !roi && search_region(name);
  if (!roi) roi = search_region(name);
  cv::Point offset;
  auto ctx = context_for(screen, roi, &offset, smoothed);
  if (!ctx) return 0.0;
  const Variants variants = loaded_variants(name);
  if (variants.empty()) return 0.0;
  // The threshold does not filter the returned score. It sets the level of the half-size pass,
  // ends the search early for the remembered step and decides whether a hit is remembered.
  const double threshold = default_confidence_;
  const bool large = is_large(*ctx);
  std::vector<PairResult> results;
  auto keep = [&](SearchContext& where, const Pair& p, const PairResult& r) {
    last_hit_[name] = {variants[p.variant].first, p.step};
    last_place_[name] = cv::Point(where.rect.x + r.loc.x + r.size.width / 2, where.rect.y + r.loc.y + r.size.height / 2);
    impl_->remember(where.full, variants[p.variant].first, variants[p.variant].second, p.scale);
  };
  const std::optional<std::pair<std::string, double>> last = last_hit(name);
  if (const auto lv = last ? variant_index(variants, last->first) : std::nullopt) {
    std::shared_ptr<SearchContext> where = large ? last_place_window(*ctx, name, variants, *lv, last->second) : ctx;
    if (where) {
      scan(where->full, variants, {Pair{*lv, last->second, last->second}}, std::nullopt, std::nullopt, results);
      // Good enough at the remembered step is returned at once, without checking whether another
      // step would score higher.
      if (results[0].evaluated && results[0].score >= threshold) return results[0].score;
    }
  }
  const std::vector<Pair> pairs = all_pairs(variants);
  if (large) {
    double half_best = 0.0;
    const auto places = half_size_places(*ctx, variants, threshold, MAX_WINDOWS, &half_best);
    if (places) {
      if (places->empty()) {
        ++stats_.quick_rejects;
        // The score of the half-size copy stands in for the full-size one here, as it does after a
        // quick reject below.
        return half_best;
      }
      const cv::Size size = largest(variants, scale_steps_);
      double best = 0.0;
      std::shared_ptr<SearchContext> best_where;
      Pair best_pair;
      PairResult best_result;
      for (const Place& place : *places) {
        auto window = window_context(*ctx, place.centre, size, std::max(10, std::max(size.width, size.height) / 6));
        if (!window) continue;
        const ScanOutcome o = scan(window->full, variants, pairs, std::nullopt, std::nullopt, results);
        // `results` is overwritten by the next window, so the best pair and its result are copied
        // out. Holding the window's shared_ptr keeps its level alive for `keep`, even if later
        // windows push it out of the frame's list.
        if (o.best && results[*o.best].score > best) {
          best = results[*o.best].score;
          best_where = window;
          best_pair = pairs[*o.best];
          best_result = results[*o.best];
        }
      }
      if (best >= threshold && best_where) keep(*best_where, best_pair, best_result);
      return best;
    }
  } else {
    const QuickVerdict q = quick_reject(*ctx, variants, threshold);
    if (q.rejected) return q.best;
  }
  const ScanOutcome o = scan(ctx->full, variants, pairs, std::nullopt, std::nullopt, results);
  // No template size fitted in the area, so there is no score to report.
  if (!o.best) return 0.0;
  const double best = results[*o.best].score;
  if (best >= threshold) keep(*ctx, pairs[*o.best], results[*o.best]);
  return best;
}

std::vector<Match> Vision::find_all(const cv::Mat& screen, const std::string& name, std::optional<double> confidence,
                                    double min_distance) {
  const double threshold = confidence.value_or(default_confidence_);
  cv::Point offset;
  const std::optional<Region> region = search_region(name);
  auto ctx = context_for(screen, region, &offset, region.has_value());
  if (!ctx) return {};
  const Variants variants = loaded_variants(name);
  if (variants.empty()) return {};
  // Candidates carry frame coordinates from here on.
  auto to_frame = [](const SearchContext& where, std::vector<Candidate> cs) {
    for (Candidate& c : cs) {
      c.x += where.rect.x;
      c.y += where.rect.y;
    }
    return cs;
  };
  auto to_matches = [](const std::vector<Candidate>& kept) {
    std::vector<Match> out;
    out.reserve(kept.size());
    for (const auto& c : kept) out.push_back(Match{c.x, c.y, c.score});
    return out;
  };
  const bool large = is_large(*ctx);
  std::vector<PairResult> results;
  if (!large) {
    // The shortcut is left to small areas, where one scan covers everything. In a large area the
    // last place is a single spot and says nothing about the other copies.
    if (auto last = last_hit(name)) {
      if (const auto lv = variant_index(variants, last->first)) {
        scan(ctx->full, variants, {Pair{*lv, last->second, last->second}}, std::nullopt, threshold, results);
        // If the remembered step finds at least one copy, only copies at that variant and step are
        // returned; otherwise every pair is tried below.
        if (!results[0].candidates.empty())
          return to_matches(suppress_neighbours(to_frame(*ctx, results[0].candidates), min_distance));
      }
    }
  }
  const std::vector<Pair> pairs = all_pairs(variants);
  std::vector<Candidate> pooled;
  std::vector<std::pair<std::shared_ptr<SearchContext>, Pair>> sources;
  auto collect = [&](const std::shared_ptr<SearchContext>& where) {
    scan(where->full, variants, pairs, std::nullopt, threshold, results);
    for (size_t i = 0; i < results.size(); ++i) {
      if (results[i].candidates.empty()) continue;
      // Records which window and pair produced the candidates that follow. The index is stored in
      // each candidate, so the origin of a survivor can still be found after pooling and
      // suppression.
      sources.emplace_back(where, pairs[i]);
      for (Candidate c : to_frame(*where, results[i].candidates)) {
        c.source = sources.size() - 1;
        pooled.push_back(c);
      }
    }
  };
  bool searched = false;
  if (large) {
    double half_best = 0.0;
    const auto places = half_size_places(*ctx, variants, threshold, MAX_FIND_ALL_WINDOWS, &half_best);
    if (places) {
      // The half-size pass ran and saw nothing at the lowered bar, so the remembered hit is left
      // as it was.
      if (places->empty()) return {};
      const cv::Size size = largest(variants, scale_steps_);
      for (const Place& place : *places) {
        if (auto window = window_context(*ctx, place.centre, size, std::max(10, std::max(size.width, size.height) / 6)))
          collect(window);
      }
      searched = true;
    }
  } else if (quick_reject(*ctx, variants, threshold).rejected) {
    return {};
  }
  // Reached by a small area that passed the quick reject and by a large one without a half-size
  // copy; both are searched whole.
  if (!searched) collect(ctx);
  // Windows may overlap and several steps may see the same copy, so duplicates are expected in the
  // pool. They can be merged because all positions are in frame pixels by now.
  const std::vector<Candidate> kept = suppress_neighbours(std::move(pooled), min_distance);
  if (kept.empty()) return {};
  // The first survivor stands for the template in the remembered step, place and spectrum. The
  // references point into `sources`, which must not change while they are used.
  const auto& [where, p] = sources[kept.front().source];
  last_hit_[name] = {variants[p.variant].first, p.step};
  last_place_[name] = cv::Point(kept.front().x, kept.front().y);
  impl_->remember(where->full, variants[p.variant].first, variants[p.variant].second, p.scale);
  return to_matches(kept);
}

}  // namespace sarvik::vision
