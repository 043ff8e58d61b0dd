/*
 * The console user interface of the message facility, installed in the
 * process-wide callback table (msg.h) until a program installs its own:
 * posts go to standard error, questions, hints and progress to standard
 * output, answers are read from standard input.
 *
 *    MsgCallbacks callbacks = {};
 *    callbacks.postCallback = MsgConsolePost;
 *    Msg_SetCallbacks(&callbacks);
 *
 * When standard input ends, a question answers its default and a hint OK.
 * The progress text is process-wide and unlocked: one thread shows progress.
 */
#pragma once

#include "lib/public/csTypes.h"

void MsgConsolePost(int severity, const char *id, const char *text);
int MsgConsoleQuestion(const char *const *labels, int defaultIndex, const char *id,
                       const char *text);
int MsgConsoleProgress(const char *id, const char *text, int percent, Bool cancellable);
int MsgConsoleHint(Bool cancelAllowed, const char *id, const char *text);
