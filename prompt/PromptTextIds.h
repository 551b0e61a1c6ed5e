// The ids of the prompt's own texts: one list, read by the resource compiler for the string table
// (resources/PromptTexts.rc) and by the code through PromptTexts.h. Plain #defines, since the
// resource compiler reads nothing else.
//
// A string table is stored in blocks of 16 ids; the texts start at a block's first id (256 is
// block 17) so that the table fills whole blocks in order.
#pragma once

#define IDS_WINDOW_TITLE 256
#define IDS_OK 257
#define IDS_REBOOT_NOW 258
#define IDS_CANCEL 259
#define IDS_DEFER 260
#define IDS_DEFER_COUNT 261
#define IDS_MINIMIZE_WINDOW 262
#define IDS_DEFER_TOOLTIP 263
#define IDS_COUNTDOWN_LABEL 264
#define IDS_COUNTDOWN_START 265
#define IDS_COUNTDOWN_MINUTES 266
#define IDS_COUNTDOWN_HOURS 267
#define IDS_TIMESTAMP 268
#define IDS_SHUTDOWN_REASON 269
#define IDS_MESSAGE_PLACEHOLDER 270
#define IDS_DESCRIPTION_PLACEHOLDER 271
// Counted texts: one id for each CLDR plural category (zero, one, two, few, many, other), in that
// order, so a category's id is the first id plus the category. A table holds the categories its
// language uses; English has "one" and "other".
#define IDS_NEXT_DEFERRAL_ZERO 272
#define IDS_NEXT_DEFERRAL_ONE 273
#define IDS_NEXT_DEFERRAL_TWO 274
#define IDS_NEXT_DEFERRAL_FEW 275
#define IDS_NEXT_DEFERRAL_MANY 276
#define IDS_NEXT_DEFERRAL_OTHER 277
#define IDS_NEXT_DEFERRAL_HOURS_ZERO 278
#define IDS_NEXT_DEFERRAL_HOURS_ONE 279
#define IDS_NEXT_DEFERRAL_HOURS_TWO 280
#define IDS_NEXT_DEFERRAL_HOURS_FEW 281
#define IDS_NEXT_DEFERRAL_HOURS_MANY 282
#define IDS_NEXT_DEFERRAL_HOURS_OTHER 283
// What a screen reader says of the caption's own minimize button: its name and its action.
#define IDS_CAPTION_MINIMIZE 284
#define IDS_PRESS_ACTION 285
// What a screen reader hears a minute before a response period ends unanswered: one deferral goes,
// or the last one does and the window closes.
#define IDS_ANSWER_DUE 286
#define IDS_ANSWER_DUE_LAST_DEFERRAL 287
