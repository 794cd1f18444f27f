#include "tui/frame_pacer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace tui {
namespace {

using namespace std::chrono_literals;
using Clock = FramePacer::Clock;
using Ms = std::chrono::duration<double, std::milli>;

const Clock::time_point kStart = Clock::time_point{} + 1h;
constexpr double kInterval = 1000.0 / 60;
constexpr double kSpacing = std::chrono::duration<double, std::milli>(FramePacer::kBurstSpacing).count();

Clock::time_point at(double ms) { return kStart + std::chrono::duration_cast<Clock::duration>(Ms(ms)); }
double ms(Clock::time_point t) { return Ms(t - kStart).count(); }

struct Paced {
  std::vector<double> waits;   // per change, from its arrival to the frame that showed it
  std::vector<double> frames;  // when frames were drawn
};

// Drives a pacer the way the program loop does: an arrival is seen as it comes while the pacer
// wants arrivals, and otherwise at the pacer's next check, as a late one. `ticks` are the
// clock's own changes (a spinner step): they happen whether the loop watches or not, and their
// waits are not counted.
Paced drive(const std::vector<double>& arrivals, const std::vector<double>& ticks = {}) {
  FramePacer p(60);
  Paced r;
  std::vector<double> waiting;
  std::size_t i = 0, k = 0;
  Clock::time_point now = kStart;
  auto draw = [&] {
    for (double a : waiting) r.waits.push_back(ms(now) - a);
    waiting.clear();
    r.frames.push_back(ms(now));
    p.drawn(now, true);
  };
  while (i < arrivals.size() || p.pending()) {
    const std::optional<Clock::time_point> check = p.nextCheck(now);
    const Clock::time_point next = i < arrivals.size() ? at(arrivals[i]) : Clock::time_point::max();
    const Clock::time_point tick = k < ticks.size() ? at(ticks[k]) : Clock::time_point::max();
    if (tick < next && (!check || tick <= *check)) {
      now = tick;
      ++k;
      p.changed(now, FramePacer::Change::CanWait);
      if (p.due(now)) draw();
      continue;
    }
    if (check && (*check <= next || !p.wantsArrivals(now))) {
      now = std::max(now, *check);
      bool late = false;
      for (; i < arrivals.size() && at(arrivals[i]) <= now; ++i, late = true) waiting.push_back(arrivals[i]);
      if (late) p.changed(now, FramePacer::Change::CanWait);
      if (p.due(now)) draw();
      continue;
    }
    now = next;
    waiting.push_back(arrivals[i++]);
    p.changed(now);
    if (p.due(now)) draw();
  }
  std::sort(r.waits.begin(), r.waits.end());
  return r;
}

std::vector<double> steady(double perSecond, int count, double jitterMs = 0) {
  std::vector<double> a;
  for (int i = 0; i < count; ++i) a.push_back(i * 1000.0 / perSecond + (i % 3) * jitterMs / 2);
  std::sort(a.begin(), a.end());
  return a;
}

double percentile(const std::vector<double>& sorted, double q) {
  return sorted[std::min(sorted.size() - 1, static_cast<std::size_t>(sorted.size() * q))];
}

// The most frames drawn within any one second.
int busiestSecond(const std::vector<double>& frames) {
  int most = 0;
  for (std::size_t i = 0, j = 0; i < frames.size(); ++i) {
    while (frames[i] - frames[j] >= 1000) ++j;
    most = std::max(most, static_cast<int>(i - j + 1));
  }
  return most;
}

TEST(FramePacer, ChangeAfterAQuietSpellIsDrawnAtOnce) {
  const Paced r = drive({0, 200, 400.5, 1000});
  EXPECT_EQ(r.frames, (std::vector<double>{0, 200, 400.5, 1000}));
}

// Whatever the rate, no change waits longer than one frame interval, and no second holds more
// than 60 frames and the burst.
TEST(FramePacer, BoundsTheWaitAndTheRateAtEveryPace) {
  for (const double rate : {20.0, 55.0, 60.0, 65.0, 80.0, 100.0, 150.0, 250.0, 1000.0, 20000.0}) {
    for (const double jitter : {0.0, 1.5}) {
      SCOPED_TRACE(testing::Message() << rate << " changes a second, jitter " << jitter << " ms");
      const Paced r = drive(steady(rate, static_cast<int>(rate * 3), jitter));
      EXPECT_LE(r.waits.back(), kInterval + 1e-6);
      EXPECT_LE(busiestSecond(r.frames), 60 + static_cast<int>(FramePacer::kBurstFrames));
      for (std::size_t i = 1; i < r.frames.size(); ++i)
        ASSERT_GE(r.frames[i] - r.frames[i - 1], kSpacing - 1e-6) << "frames " << i - 1 << " and " << i;
    }
  }
}

// Tokens every 10 ms against at most 60 frames a second: frames drawn at arrivals show three
// tokens of five the moment they come; frames drawn when credit comes back would fall between
// arrivals and make most tokens wait.
TEST(FramePacer, SteadyStreamFasterThanTheFrameRateIsDrawnAtArrivals) {
  for (const double jitter : {0.0, 1.0}) {
    SCOPED_TRACE(testing::Message() << "jitter " << jitter << " ms");
    const Paced r = drive(steady(100, 300, jitter));
    EXPECT_LE(percentile(r.waits, 0.5), 0.5);
    EXPECT_LE(percentile(r.waits, 0.95), 11.0);
    EXPECT_LE(r.frames.size(), 3u * 60 + static_cast<unsigned>(FramePacer::kBurstFrames));
  }
}

// A running turn's spinner steps ten times a second. Were each step drawn as it came while
// tokens stream, it would spend a sixth of the frame budget and leave tokens every 10 ms fewer
// frames at their arrival; riding with the next token it costs none.
TEST(FramePacer, ClockChangesRideWithTheNextArrival) {
  std::vector<double> spinner;
  for (int i = 0; i < 30; ++i) spinner.push_back(5.5 + i * 100.0);
  const Paced r = drive(steady(100, 300, 1.0), spinner);
  EXPECT_LE(percentile(r.waits, 0.5), 0.5);
  EXPECT_GE(std::count(r.waits.begin(), r.waits.end(), 0.0), 170);
  EXPECT_LE(percentile(r.waits, 0.95), 11.0);

  // Shortly after an arrival, a step waits one frame interval for company, then is drawn;
  // with no stream there is nothing to wait for.
  FramePacer p(60);
  p.changed(at(0));
  p.drawn(at(0), true);
  p.changed(at(10), FramePacer::Change::CanWait);
  EXPECT_FALSE(p.due(at(10)));
  EXPECT_NEAR(ms(*p.nextCheck(at(10))), 10 + kInterval, 0.01);
  EXPECT_TRUE(p.due(at(10 + kInterval)));
  p.drawn(at(10 + kInterval), true);
  p.changed(at(100), FramePacer::Change::CanWait);
  EXPECT_TRUE(p.due(at(100)));

  FramePacer quiet(60);
  quiet.changed(at(0), FramePacer::Change::CanWait);
  EXPECT_TRUE(quiet.due(at(0)));
}

// A flood on an idle pacer gets the whole burst, frames a few milliseconds apart, then goes on
// at the frame rate: the n-th frame after the burst comes no sooner than n intervals after the
// first frame, and the first of them as soon as that allows.
TEST(FramePacer, FloodGetsExactlyTheBurstThenTheFrameRate) {
  std::vector<double> flood;
  for (int i = 0; i < 3000; ++i) flood.push_back(i * 0.02);  // 3,000 changes in 60 ms
  const Paced r = drive(flood);
  const auto burst = static_cast<std::size_t>(FramePacer::kBurstFrames);
  ASSERT_GE(r.frames.size(), burst + 3);
  std::vector<double> spaced;
  for (std::size_t i = 0; i < burst; ++i) spaced.push_back(static_cast<double>(i) * kSpacing);
  EXPECT_EQ(std::vector<double>(r.frames.begin(), r.frames.begin() + static_cast<std::ptrdiff_t>(burst)),
            spaced);
  EXPECT_NEAR(r.frames[burst], kInterval, 0.01);
  for (std::size_t i = burst; i < r.frames.size(); ++i)
    EXPECT_GE(r.frames[i], static_cast<double>(i - burst + 1) * kInterval - 1e-3) << "frame " << i;
  EXPECT_LE(r.waits.back(), kInterval + 1e-6);
}

// Draws the whole burst (frames kBurstSpacing apart from 0 ms), then one frame the moment credit allows.
// After that frame, at the time returned, no credit is left: the next is whole one interval later.
double spendBurst(FramePacer& p) {
  double t = 0;
  for (; t < 1000; t += kSpacing) {
    p.changed(at(t));
    if (!p.due(at(t))) break;
    p.drawn(at(t), true);
  }
  EXPECT_GE(t, kSpacing * (FramePacer::kBurstFrames - 1));
  Clock::time_point now = at(t);
  while (!p.due(now)) {
    now = *p.nextCheck(now);
    p.changed(now);
  }
  p.drawn(now, true);
  return ms(now);
}

// A change noticed late (the loop was not watching) waits for an arrival or the bound; one seen
// as it arrives once the budget allows a frame is drawn at once.
TEST(FramePacer, LateChangesWaitAndArrivalsAreDrawn) {
  FramePacer p(60);
  const double t = spendBurst(p);
  p.changed(at(t + 1));
  EXPECT_FALSE(p.due(at(t + 1)));
  EXPECT_FALSE(p.wantsArrivals(at(t + 1)));
  EXPECT_NEAR(ms(*p.nextCheck(at(t + 1))), t + kInterval - 2, 0.01);  // watches again shortly before
  EXPECT_TRUE(p.wantsArrivals(at(t + kInterval - 1.9)));
  p.changed(at(t + kInterval - 1.9), FramePacer::Change::CanWait);
  EXPECT_FALSE(p.due(at(t + kInterval + 0.5)));                               // nothing arrived since
  EXPECT_NEAR(ms(*p.nextCheck(at(t + kInterval))), t + 1 + kInterval, 0.01);  // the bound
  EXPECT_TRUE(p.due(at(t + 1 + kInterval)));
  p.changed(at(t + kInterval + 0.8));
  EXPECT_TRUE(p.due(at(t + kInterval + 0.8)));
  p.drawn(at(t + kInterval + 0.8), true);
  EXPECT_FALSE(p.pending());
  EXPECT_TRUE(p.wantsArrivals(at(t + kInterval + 0.8)));
}

// A change that arrives just before the credit is back is drawn as soon as it is, not with the
// next one.
TEST(FramePacer, ChangeJustBeforeTheCreditIsDrawnWhenItComes) {
  FramePacer p(60);
  const double t = spendBurst(p);
  p.changed(at(t + kInterval - 1));
  EXPECT_FALSE(p.due(at(t + kInterval - 0.5)));
  EXPECT_NEAR(ms(*p.nextCheck(at(t + kInterval - 1))), t + kInterval, 0.01);
  EXPECT_TRUE(p.due(at(t + kInterval)));
}

TEST(FramePacer, FrameWithNothingToWriteCostsNoCredit) {
  FramePacer p(60);
  for (int i = 0; i < 100; ++i) {
    p.changed(at(i * 0.1));
    ASSERT_TRUE(p.due(at(i * 0.1))) << i;
    p.drawn(at(i * 0.1), false);
  }
}

}  // namespace
}  // namespace tui
