/*
 * Provides helpers for image code: a wildcard file-name match, mip level and volume slice counts,
 * and the clipping of copy and stretch rectangles. Both clipping routines work one axis at a time
 * in 64-bit arithmetic and saturate the results back to 32 bits.
 */
#include "lib/formats/ImagingUtility.h"

#include <algorithm>
#include <cmath>

namespace quorvel {

namespace {

// ASCII only; other bytes compare unchanged.
char Upper(char c) { return c >= 'a' && c <= 'z' ? char(c - 32) : c; }

int32_t Narrow(int64_t v) { return int32_t(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); }

// Example with s 0, d -5, n 20, size 100, clip 0..10: the left cut gives s 5, d 0, n 15, and the
// right edge then gives n 10. A resulting n of 0 or less means there is nothing to copy.
void ClipCopyAxis(int32_t& s, int32_t& d, int32_t& n, int32_t size, int32_t lo, int32_t hi) {
  int64_t S = s, D = d, Nn = n;
  if (D < lo) {
    Nn -= lo - D;
    S += lo - D;
    D = lo;
  }
  if (S < 0) {
    Nn += S;
    D -= S;
    S = 0;
  }
  if (S + Nn > size) Nn = size - S;
  if (D + Nn > hi) Nn = hi - D;
  s = Narrow(S);
  d = Narrow(D);
  n = Narrow(Nn);
}

// Far beyond any image, and far from wrapping when added to 32-bit values.
int64_t RoundEven(double v) { return int64_t(std::clamp(std::nearbyint(v), -0x1p62, 0x1p62)); }

// In 64 bits, as the copy: positions and lengths near the ends of the 32-bit range would wrap.
void ClipStretchAxis(int32_t& s, int32_t& m, int32_t& d, int32_t& n, int32_t size, int32_t lo, int32_t hi) {
  // Empty or negative sizes are left untouched.
  if (m < 1 || n < 1) return;
  const float k = float(n) / float(m);
  int64_t S = s, M = m, D = d, N = n;
  if (D < lo) {
    N -= lo - D;
    // Source pixels to skip are the cut destination pixels divided by the scale: with m 10, n 20
    // and d -4, n becomes 16, g 2, s 2 and m 8.
    const int64_t g = RoundEven(float(lo - D) / k);
    S += g;
    M -= g;
    D = lo;
  }
  if (S < 0) {
    M += S;
    const int64_t g = RoundEven(float(S) * k);
    D -= g;
    N += g;
    S = 0;
  }
  if (M >= 1 && S + M > size) {
    N = RoundEven(float(N) * (float(size - S) / float(M)));
    M = size - S;
  }
  if (N >= 1 && D + N > hi) {
    M = RoundEven(float(M) * (float(hi - D) / float(N)));
    N = hi - D;
  }
  s = Narrow(S);
  m = Narrow(M);
  d = Narrow(D);
  n = Narrow(N);
}

}  // namespace

// Star matches any run, question mark matches any single character, and an empty mask matches
// everything.
bool MatchFileMask(std::string_view text, std::string_view mask, bool caseSensitive) {
  if (mask.empty()) return true;
  auto eq = [caseSensitive](char a, char b) { return caseSensitive ? a == b : Upper(a) == Upper(b); };
  size_t t = 0, m = 0, starM = std::string_view::npos, starT = 0;
  while (t < text.size()) {
    if (m < mask.size() && mask[m] == '*') {
      while (m < mask.size() && mask[m] == '*') ++m;
      if (m == mask.size()) return true;
      starM = m;
      starT = t;
    } else if (m < mask.size() && (mask[m] == '?' || eq(mask[m], text[t]))) {
      ++m;
      ++t;
    } else if (starM != std::string_view::npos) {
      // On a mismatch after a star, the star absorbs one more text character and matching resumes.
      m = starM;
      t = ++starT;
    } else {
      return false;
    }
  }
  while (m < mask.size() && (mask[m] == '*' || mask[m] == '?')) ++m;
  return m == mask.size();
}

// Halves both sides down to 1: 8x2 goes to 4x1, 2x1 and 1x1, giving 4 levels.
int32_t MipLevelCount(int32_t w, int32_t h) {
  if (w <= 0 || h <= 0) return 0;
  int32_t n = 1;
  while (w > 1 || h > 1) {
    w = std::max(w / 2, 1);
    h = std::max(h / 2, 1);
    ++n;
  }
  return n;
}

int64_t VolumeSliceCount(int32_t depth, int32_t levels) {
  int64_t n = depth;
  // Levels whose slice count has reached 1 are counted at once: a header may declare
  // billions of levels.
  int32_t k = 1;
  for (; k < levels && k < 31 && (depth >> k) > 1; ++k) n += depth >> k;
  if (k < levels) n += levels - k;
  return n;
}

void ClipCopyRectangle(int32_t& sx, int32_t& sy, int32_t& w, int32_t& h, int32_t& dx, int32_t& dy, int32_t srcW,
                       int32_t srcH, const TRect& clip) {
  ClipCopyAxis(sx, dx, w, srcW, clip.Left, clip.Right);
  ClipCopyAxis(sy, dy, h, srcH, clip.Top, clip.Bottom);
}

void ClipStretchRectangles(int32_t& sx, int32_t& sy, int32_t& sw, int32_t& sh, int32_t& dx, int32_t& dy, int32_t& dw,
                           int32_t& dh, int32_t srcW, int32_t srcH, const TRect& clip) {
  ClipStretchAxis(sx, sw, dx, dw, srcW, clip.Left, clip.Right);
  ClipStretchAxis(sy, sh, dy, dh, srcH, clip.Top, clip.Bottom);
}

}  // namespace quorvel
