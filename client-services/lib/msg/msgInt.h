/*
 * What the message facility's files in lib/msg share. Internal.
 */
#pragma once

/* Frees the catalogue, the locale and the text buffers; the caller holds no lock. */
void MsgLocalizeShutdown(void);

/* The severity's caption as a marked text, "" for a severity without one. */
const char *MsgSeverityCaption(int severity);
