// The cases of the oversized overlay tests, shared by the test and the
// window process it starts for each: an overlay made far larger than the
// frame, through the window's own controls or through a loaded settings
// file, while a countdown runs at 1920x1080 with a capture merged.
#pragma once

#include <cstring>
#include <string>

namespace oversized {

enum class Overlay {
    none,      // the sizes the window starts with
    inset,     // the capture inset's factor
    texts,     // countdown and reminder, both at one font size
    reminder,  // a reminder as long as the line edit takes
};
enum class Route { clicks, settings_file };
enum class Phase { countdown, clock, final_text };

struct Case {
    const char* name;
    Overlay overlay;
    double value;  // inset factor or font size
    Route route;
    Phase phase;
    bool fitting;  // automatic fitting on
};

inline constexpr Case kCases[] = {
    {"NormalSizesCountdown", Overlay::none, 0, Route::clicks, Phase::countdown, false},
    {"NormalSizesClock", Overlay::none, 0, Route::clicks, Phase::clock, false},
    {"NormalSizesFinalText", Overlay::none, 0, Route::clicks, Phase::final_text, false},

    {"Inset2ByClicks", Overlay::inset, 2, Route::clicks, Phase::countdown, false},
    {"Inset10ByClicks", Overlay::inset, 10, Route::clicks, Phase::countdown, false},
    {"Inset40Loaded", Overlay::inset, 40, Route::settings_file, Phase::countdown, false},
    {"Inset300Loaded", Overlay::inset, 300, Route::settings_file, Phase::countdown, false},
    {"Inset3000Loaded", Overlay::inset, 3000, Route::settings_file, Phase::countdown, false},

    {"Texts500ByClicksCountdown", Overlay::texts, 500, Route::clicks, Phase::countdown, false},
    {"Texts500ByClicksClock", Overlay::texts, 500, Route::clicks, Phase::clock, false},
    {"Texts500ByClicksFinalText", Overlay::texts, 500, Route::clicks, Phase::final_text, false},
    {"Texts2000LoadedCountdown", Overlay::texts, 2000, Route::settings_file, Phase::countdown,
     false},
    {"Texts2000LoadedClock", Overlay::texts, 2000, Route::settings_file, Phase::clock, false},
    {"Texts2000LoadedFinalText", Overlay::texts, 2000, Route::settings_file, Phase::final_text,
     false},
    {"Texts8999LoadedCountdown", Overlay::texts, 8999, Route::settings_file, Phase::countdown,
     false},
    {"Texts8999LoadedClock", Overlay::texts, 8999, Route::settings_file, Phase::clock, false},
    {"Texts8999LoadedFinalText", Overlay::texts, 8999, Route::settings_file, Phase::final_text,
     false},

    {"LongestReminder", Overlay::reminder, 0, Route::clicks, Phase::countdown, false},
    {"LongestReminderFitted", Overlay::reminder, 0, Route::clicks, Phase::countdown, true},
};

inline const Case* find_case(const std::string& name) {
    for (const Case& c : kCases)
        if (name == c.name) return &c;
    return nullptr;
}

// How long the output is watched once the first frame at the new size went out.
inline constexpr int kMeasureMs = 4000;

}  // namespace oversized
