/* What the ka_ sources share inside the engine. */
#ifndef KA_INTERNAL_H
#define KA_INTERNAL_H

#include "ka_app.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The status reply's USB-C class and effective LED budget. */
void ka_publish_budget(ka_app* app);
/* led.demo, or the menu's override of it. */
bool ka_demo_on(const ka_app* app);
/* The preset record that lights use: the light preset chosen by programme change, else the
 * working preset. */
kc_preset* ka_light_record(ka_app* app);
/* Layers the effects, ambient, host and feedback colours into the LED frame; returns its current. */
uint16_t ka_render_leds(ka_app* app, uint32_t keys);
/* The LED refresh of the 1 kHz tick. */
void ka_lights_tick(ka_app* app);

/* Carries out the key engine's outputs in app->outs. */
void ka_run_outputs(ka_app* app);
/* Empties the keyboard queue, forgets held keystrokes and typing, queues an all-keys-up report. */
void ka_kbd_release_all(ka_app* app);
/* Re-arms the selected faders and knobs (bit n = control n + 1) in pickup mode to their last sent values. */
void ka_rearm_quiet(ka_app* app, uint8_t faders, uint8_t knobs);
/* Whether an enabled fader or knob of the working preset sends that CC on that channel. */
bool ka_own_cc(const ka_app* app, uint8_t channel, uint8_t number);

/* Game mode in the 1 kHz tick: true while a game runs, which then has the pads and controls. */
bool ka_game_step(ka_app* app, uint32_t keys);
/* Fader 1 on the LED LEVEL screen and knob 1 on the MIDI CH screen. */
void ka_menu_controls(ka_app* app);
/* Draws the OLED picture now; the boot load does, so a host never sees an empty screen. */
void ka_render_oled(ka_app* app);
/* What incoming MIDI shows on the OLED: status lines by SysEx and the incoming-MIDI gauge. */
void ka_midi_in_screen(ka_app* app, const uint8_t packet[4]);

#ifdef __cplusplus
}
#endif

#endif
