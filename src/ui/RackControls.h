#pragma once

#include "RackViewHost.h"
#include "SlotComponent.h"
#include "engine/RackEngine.h"
#include "show/ShowControls.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <optional>
#include <tuple>

namespace orvo
{
/** Keeps a component from taking the keyboard focus, by a click on it or by the focus
    moving on: an arrow key or Return meant for something else must never re-route,
    re-gain or mute a rack. Message thread. */
void neverTakeKeyboardFocus (juce::Component&);
} // namespace orvo

/** The controls of one rack, shared by the horizontal row and the console column: name,
    channel choices, MUTE, SOLO, gain fader, remove button, the eight slots, and the meter
    and latency state that the periodic refresh advances.

    The controls hand the user's changes to the show's write path (orvo::ShowControls) and
    read the rack only; the refresh brings them back in line with the rack without
    notification. Message thread only; no lock. */
class RackControls : public juce::Component
{
public:
    /** What the row and the column set up differently. */
    struct Look
    {
        juce::Slider::SliderStyle faderStyle;
        bool faderWheel;
        float nameFontHeight;
        juce::Justification nameJustification;
        float nameMinimumScale;
        juce::Colour muteTick, soloTick;

        /** The part repainted when the fader moves, from the component's local bounds. */
        juce::Rectangle<int> (*faderArea) (juce::Rectangle<int>);

        /** Everything the input (false) or output (true) meter bar draws, from the local
            bounds: a refresh tick repaints it when what the meter shows has changed. */
        juce::Rectangle<int> (*meterBar) (juce::Rectangle<int>, bool output);

        /** Where the load read-out sits, beside the latency pill. */
        juce::Rectangle<int> (*loadArea) (juce::Rectangle<int>);
    };

    RackControls (RackViewHost& host, const RackEngine::Rack& rack, int number, const Look&);

    /** Shows a change made through the show's write path, from any input. */
    void controlChanged (orvo::ShowControls::Control);

    /** Reloads both channel boxes from the engine's choices and the rack's selection. */
    void refreshChannels();

    /** The per-tick update of the meters, the latency and the controls. */
    void refreshFromEngine();

    //==============================================================================
    /** The gain read-out without unit: "-inf" at -59.9 dB and below, else "+3.5", "0.0", "-12.0". */
    static juce::String gainText (float gainDb);

    /** The latency read-out, "LAT 2.67 ms". */
    static juce::String latencyText (int latencySamples, double sampleRate);

    /** The load read-out, "12%"; empty before the rack has run. */
    static juce::String loadText (std::optional<int> loadPercent);

    /** The load read-out turns red above this share of the chunk's duration. */
    static constexpr int hotLoadPercent = 50;

    /** How often the load read-out may change: often enough to follow, slow enough to read. */
    static constexpr int loadRefreshMs = 500;

    /** Meter segments 1 to 40 cover -60 to 0 dBFS: the number of them lit for a level. */
    static int litSegments (float level) noexcept;

    /** The colour of segment 1 to 40: green up to -12 dBFS, amber up to -3, red above. */
    enum class Zone { green, amber, red };
    static Zone segmentZone (int segment) noexcept;

    /** The meter colour of a zone: the palette's green, amber or red. */
    static juce::Colour zoneColour (Zone) noexcept;

    /** Where on the meter (0 to 1) the hold marker sits, and whether it is drawn hot. */
    struct HoldMarker
    {
        bool shown = false;
        float position = 0.0f;
        bool hot = false;
    };

    static HoldMarker holdMarker (float hold) noexcept;

    /** The fraction of the meter's length for a level in dBFS, -60 to 0. */
    static float meterPosition (float decibels) noexcept;

    /** What a meter shows of a level and a hold, at the resolution it is drawn with: the lit
        segments and the hold marker, its position in 1/65536 of the meter's length (finer than
        the renderer's 1/256 pixel on the longest meter). The refresh repaints a meter only
        when this changes, so a steady or silent input costs no painting. */
    struct MeterFace
    {
        int litSegments = 0;
        bool holdShown = false, holdHot = false;
        int holdStep = 0;

        auto tied() const noexcept      { return std::tie (litSegments, holdShown, holdHot, holdStep); }
    };

    static MeterFace meterFace (float level, float hold) noexcept;

    /** The latency shown, in samples (0 before the first tick). */
    int latencyToShow() const noexcept      { return juce::jmax (0, shownLatency); }

    //==============================================================================
    const RackEngine::Rack& rack;
    RackViewHost& host;
    const int number;
    juce::Label nameLabel;
    juce::ComboBox inputBox, outputBox;
    juce::Array<int> inputIds, outputIds;
    juce::ToggleButton muteButton { "MUTE" };
    juce::ToggleButton soloButton { "SOLO" };
    juce::Slider gainSlider;
    juce::TextButton removeButton;
    juce::OwnedArray<SlotComponent> slots;
    float levelIn = 0.0f, levelOut = 0.0f;
    float holdIn = 0.0f, holdOut = 0.0f;
    int holdCountIn = 0, holdCountOut = 0;
    int shownLatency = -1;
    std::optional<int> shownLoad;
    int loadTicks = 0;

protected:
    /** Draws the rack's number in a badge of its colour, ringed green while the rack is solo. */
    void paintNumberBadge (juce::Graphics&, juce::Rectangle<float> badge, juce::Colour, float fontHeight);

    /** Draws the load read-out; outside the cached layer, as it changes with the audio. */
    void paintLoad (juce::Graphics&);

    /** Paints what the host shows beneath the rack: rows and columns paint their
        whole bounds (they are opaque), so that repainting them never repaints the window
        behind. The first step of their paint. */
    void paintBackdrop (juce::Graphics&);

    /** Draws what changes rarely (plate, texts, scales, meter wells) from an image that
        paintLayer renders, again only when the size, the solo state, the gain or the latency
        shown has changed. The refresh then repaints the meter bars cheaply. */
    void paintCachedLayer (juce::Graphics&, const std::function<void (juce::Graphics&)>& paintLayer);

private:
    /** What the cached layer shows; it is redrawn when this changes. */
    struct LayerState
    {
        int width = 0, height = 0;
        float scale = 0.0f;
        bool solo = false;
        float gainDb = 0.0f;
        int latency = -1;
        double sampleRate = 0.0;

        auto tied() const noexcept      { return std::tie (width, height, scale, solo, gainDb, latency, sampleRate); }
    };

    static void advanceMeter (float peak, float& level, float& hold, int& holdCount) noexcept;
    static void fillChannelBox (juce::ComboBox&, const juce::StringArray& names, const juce::Array<int>& ids, int choice);

    void setUpControls();
    void askToRemove();
    void showMeter (const MeterFace&, MeterFace& shown, bool output);

    const Look look;
    MeterFace shownIn, shownOut;   // what the meters showed when they were last repainted
    juce::Image cachedLayer;
    LayerState cachedState;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (RackControls)
};
