#!/usr/bin/env python3
"""The four dialog commands in the real program under a virtual display: the page's call
goes through the bridge to the engine, whose task shows the GTK dialog, which xdotool
answers; the reply and the files on disk are checked (exit codes: see harness.py).
"""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import (CALL, START_CALL, call, click_each_message_button, expect, focus_dialog,  # noqa: E402
                     run_in_window, start, visible_window, wait_exit, wait_reply, xdotool)

SAVE_DIALOG_NAME = "saved from the dialog"


def read(path):
    with open(path, "rb") as source:
        return source.read()


def checks_in_the_program(driver, options, checks, env, workdir):
    session, pid = start(driver, options.binary, [])
    main_window = visible_window(env, pid)
    table = os.path.join(workdir, "sales.2024.csv")
    with open(table, "wb") as out:
        out.write(b"\xef\xbb\xbfregion,amount\r\nnorth,10\r\nsouth,20\r\n")

    def reply():
        return wait_reply(session, 20)

    def focused_dialog():
        return focus_dialog(env, pid, main_window)

    def keep_the_proposed_name_in(folder):
        # The save dialog's name field holds the proposed name; the folder goes in front.
        focused_dialog()
        xdotool(env, "key", "Home")
        xdotool(env, "type", "--delay", "20", folder + "/")
        xdotool(env, "key", "Return")

    def open_csv_dialog_loads_the_typed_path():
        session.script(START_CALL, "open_csv_dialog", {})
        focused_dialog()
        xdotool(env, "key", "ctrl+l")
        xdotool(env, "type", "--delay", "20", table)
        xdotool(env, "key", "Return")
        answer = reply()
        expect(answer["ok"], answer)
        value = answer["value"]
        expect(value["path"] == table and value["file_name"] == "sales.2024.csv", value)
        expect(value["headers"] == ["region", "amount"] and value["total_rows"] == 2, value)

    def a_dismissed_open_dialog_answers_cancelled():
        session.script(START_CALL, "open_csv_dialog", {})
        focused_dialog()
        xdotool(env, "key", "Escape")
        answer = reply()
        expect(answer == {"ok": False, "error": "cancelled"}, answer)
        fetched = call(session, "command", "fetch_rows", {"start": 0, "count": 5})
        expect(fetched["ok"] and fetched["value"]["rows"] == [["north", "10"], ["south", "20"]],
               f"the document changed: {fetched}")

    def save_csv_dialog_writes_the_chosen_name_with_csv():
        session.script(START_CALL, "save_csv_dialog", {"defaultName": SAVE_DIALOG_NAME})
        keep_the_proposed_name_in(workdir)
        answer = reply()
        want = os.path.join(workdir, SAVE_DIALOG_NAME + ".csv")
        expect(answer == {"ok": True, "value": {"path": want}}, answer)
        expect(read(want) == b"\xef\xbb\xbfregion,amount\r\nnorth,10\r\nsouth,20\r\n",
               f"written: {read(want)!r}")

    def export_filtered_proposes_the_stem_with_filtered():
        unfiltered = call(session, "command", "export_filtered")
        expect(unfiltered == {"ok": False, "error": "No active filter"}, unfiltered)
        filtered = call(session, "command", "set_filter",
                        {"column": 0, "op": "equals", "value": "south"})
        expect(filtered["ok"], filtered)
        session.script(START_CALL, "export_filtered", {})
        keep_the_proposed_name_in(workdir)
        answer = reply()
        # Saved under a new name just before: the proposal follows the document's new name.
        want = os.path.join(workdir, SAVE_DIALOG_NAME + "_filtered.csv")
        expect(answer == {"ok": True, "value": {"path": want}}, answer)
        expect(read(want) == b"\xef\xbb\xbfregion,amount\r\nsouth,20\r\n", f"written: {read(want)!r}")
        cleared = call(session, "command", "clear_all_filters")
        expect(cleared["ok"], cleared)

    def confirm_discard_answers_which_button():
        click_each_message_button(session, env, pid, main_window, "confirm_discard", 20)

    def commands_run_while_a_dialog_is_open():
        # The dialog's task holds no lock: a synchronous command answers meanwhile.
        session.script(START_CALL, "open_csv_dialog", {})
        focused_dialog()
        fetched = session.async_script(CALL, "command", "fetch_rows", {"start": 0, "count": 1},
                                       timeout=10)
        expect(fetched["ok"] and fetched["value"]["rows"] == [["north", "10"]], fetched)
        xdotool(env, "key", "Escape")
        expect(reply() == {"ok": False, "error": "cancelled"}, "dismissed dialog")

    def the_dialogs_start_in_the_open_files_folder():
        # A bare name is taken inside the folder the dialog starts in: the open file's.
        beside = os.path.join(workdir, "beside the file")
        os.makedirs(beside, exist_ok=True)
        first, second = os.path.join(beside, "first.csv"), os.path.join(beside, "second.csv")
        for path in (first, second):
            with open(path, "w") as out:
                out.write("a\n1\n")
        opened = call(session, "command", "open_file_path", {"path": first})
        expect(opened["ok"], opened)
        session.script(START_CALL, "open_csv_dialog", {})
        focused_dialog()
        xdotool(env, "key", "ctrl+l")
        xdotool(env, "type", "--delay", "20", "second.csv")
        xdotool(env, "key", "Return")
        answer = reply()
        expect(answer["ok"] and answer["value"]["path"] == second, answer)
        session.script(START_CALL, "save_csv_dialog", {"defaultName": "copy.csv"})
        focused_dialog()
        xdotool(env, "key", "Return")
        answer = reply()
        expect(answer == {"ok": True, "value": {"path": os.path.join(beside, "copy.csv")}}, answer)

    try:
        for check in (open_csv_dialog_loads_the_typed_path, a_dismissed_open_dialog_answers_cancelled,
                      save_csv_dialog_writes_the_chosen_name_with_csv,
                      export_filtered_proposes_the_stem_with_filtered,
                      confirm_discard_answers_which_button, commands_run_while_a_dialog_is_open,
                      the_dialogs_start_in_the_open_files_folder):
            checks.run(check.__name__, check)
        session.call("DELETE", "/window")
        expect(wait_exit(pid, 15), "program still running after Close Window")
    finally:
        session.delete()


def groups(driver, options, checks, sandbox, display):
    print("dialog commands in the program:", flush=True)
    checks.run("dialog commands",
               lambda: checks_in_the_program(driver, options, checks, sandbox.env, sandbox.root))


if __name__ == "__main__":
    sys.exit(run_in_window("e2e", "webdriver-dialog-commands.log", groups))
