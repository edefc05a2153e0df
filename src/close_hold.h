#pragma once
//! The page's answer to a window close under way: it could not store a text,
//! which the window would take with it (a hold), or every text is stored
//! (ready). One main window per process, so one answer; each close forgets
//! earlier answers when it starts and takes the answer when its wait ends.
#include <functional>

namespace olvane {

enum class CloseAnswer { None, Held, Ready };

//! The page could not store a text: the close must not go on.
void hold_close();
//! The page stored every text: the close need not wait longer. A hold given
//! in the same close still counts.
void ready_to_close();

//! Starts a close's wait: forgets earlier answers; `answered` runs once, on
//! the answering thread, when the page answers.
void await_close_answer(std::function<void()> answered);
//! The answer given since `await_close_answer` (None: none yet); ends the wait.
CloseAnswer take_close_answer();

}  // namespace olvane
