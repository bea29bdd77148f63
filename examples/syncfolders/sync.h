#pragma once

#include "side.h"

#include <map>
#include <optional>

namespace syncfolders {

struct Options
{
    Path a;
    Path b;
    Path stateFolder; ///< Empty: the user's own.
    bool bIsNas = false;
    /// Lets a run remove every file of a side, as it does when the other side has been emptied.
    bool confirmEmpty = false;
};

struct Change
{
    enum What { Added, Updated, Removed, KeptBoth };

    What what;
    bool cameFromA;
    Path item;
    bool isFolder;
};

/// Told what happens, on the thread that synchronises.
class Observer
{
public:
    virtual ~Observer() = default;

    virtual void changed(const Change &change) = 0;
    /// Called at every report of the engine; `percent` is there while the item is being copied.
    /// Answers false to cancel.
    virtual bool working(const Path &item, std::optional<int> percent) = 0;
};

struct Outcome
{
    std::map<Path, std::string> problems; ///< The items left out of step, and why.
    /// What cannot be synchronised at all, and why. They leave the folders in step.
    std::map<Path, std::string> passedOver;
    bool cancelled = false;

    bool inStep() const { return problems.empty() && !cancelled; }
};

/// Brings two folders in step, both ways. Throws when it refuses to begin.
Outcome synchronise(const Options &options, Observer &observer);

} // namespace syncfolders
