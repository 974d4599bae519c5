/*
 * Converts a level in dB to a position on the meter, using a table of marks that pair a level with
 * a position. The table comes from the constructor's tree, a built-in scale or a caller's list.
 * Replacing it through setDbMarks() notifies two groups of listeners in turn, and a change of the
 * watched tree's meterScaling property takes the same path. dBToPct() reads the current table on
 * every call.
 */
#include "display/MeterDisplayScaler.h"

#include <cmath>

#include "display/MeterSettingDefaults.h"
#include "foundation/Ids.h"
#include "foundation/Trace.h"

MeterDisplayScaler::MeterDisplayScaler() = default;

MeterDisplayScaler::MeterDisplayScaler(const juce::ValueTree& tree)
{
    const auto stored = tree.getChildWithName(Ids::meterScaling);
    const auto marks = MeterSettingDefaults::fromValueTree(stored);
    if (!marks.empty())
        setDbMarks(marks);
    else
        dbMarks_ = MeterSettingDefaults::getDbMarks(kMarkIncrements_Default);
    if (tree.hasProperty(Ids::markIncrements))
        markIncrements_ =
            static_cast<MarkIncrements>(static_cast<int>(tree.getProperty(Ids::markIncrements)));
    watchTree(tree);
}

MeterDisplayScaler::~MeterDisplayScaler()
{
    tree_.removeListener(this);
}

void MeterDisplayScaler::watchTree(const juce::ValueTree& tree)
{
    tree_.removeListener(this);
    tree_ = tree;
    tree_.addListener(this);
}

void MeterDisplayScaler::setDbMarks(const std::vector<TickMarkData>& marks)
{
    // An empty list keeps the current marks, and the listeners are notified even so.
    if (!marks.empty() && &marks != &dbMarks_)
        dbMarks_ = marks;
    notifyMarksChanged();
}

void MeterDisplayScaler::setDbMarks(const MarkIncrements& value)
{
    markIncrements_ = value;
    dbMarks_ = MeterSettingDefaults::getDbMarks(value);
    notifyMarksChanged();
}

void MeterDisplayScaler::notifyMarksChanged()
{
    // The order matters to listeners: those of marksChangedLate_ run after the first group has
    // finished.
    marksChanged_.notify();
    marksChangedLate_.notify();
}

void MeterDisplayScaler::valueTreePropertyChanged(juce::ValueTree& tree, const juce::Identifier& property)
{
    if (property != Ids::meterScaling)
        return;
    setDbMarks(MeterSettingDefaults::fromValueTree(tree));
}

float MeterDisplayScaler::dBToPct(float db) const
{
    float v = db;
    if (v > 0.0f)
        v = 0.0f;
    else if (v < -100.0f)
        v = -100.0f;

    const size_t n = dbMarks_.size();
    if (n == 0)
    {
        // Painting asks many times a second; one line says enough.
        if (!emptyScaleTraced_)
        {
            emptyScaleTraced_ = true;
            TRACE(kPriority_Low | kCategory_MeterScaling,
                  "MeterDisplayScaler::dbToIndex - ERROR dbMarks_.sie() == 0");
        }
        return 1.0f;
    }

    // k: the first mark below v; none (v at or below the last level, or NaN) gives the
    // last mark's position.
    size_t k = 0;
    // This search expects the marks in descending order of level.
    while (k < n && !(dbMarks_[k].levelDb < v))
        ++k;
    if (k == n)
        return dbMarks_.back().scaleFactor;

    const size_t lo = k == 0 ? 0 : k - 1;
    if (lo == n - 1)
        return dbMarks_.back().scaleFactor;

    for (const auto& m : dbMarks_)
        if (m.levelDb == v)
            return m.scaleFactor;

    if (v > dbMarks_[lo].levelDb)
        return 0.0f;
    const size_t hi = lo + 1;
    if (dbMarks_[hi].levelDb > v)
        return 0.0f;

    // Interpolates on magnitudes: between -10 at 0.2 and -20 at 0.4, a level of -15 gives t = (15
    // - 10) / 10 = 0.5 and position 0.3. Two marks with equal magnitudes give t = 0 instead of a
    // division by zero.
    const float loLevel = std::fabs(dbMarks_[lo].levelDb);
    const float span = std::fabs(dbMarks_[hi].levelDb) - loLevel;
    float t = span != 0.0f ? (std::fabs(v) - loLevel) / span : 0.0f;
    t = !(t > 0.0f) ? 0.0f : (t > 1.0f ? 1.0f : t); // NaN (a custom table's doing) counts as 0
    const float loPos = dbMarks_[lo].scaleFactor;
    return loPos + (dbMarks_[hi].scaleFactor - loPos) * t;
}
