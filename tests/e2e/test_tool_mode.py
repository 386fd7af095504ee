"""Which way the program ran mpremote: the suite runs once per mode, and this
test makes sure each run really exercised the mode it claims."""
from rig_session import TOOL_MODE, descendants, set_upload_files, upload_folder


def test_mpremote_runs_in_the_mode_under_test(start_session, workdir):
    set_upload_files(upload_folder(workdir), {"a.py": b"a = 1\n", "b.py": b"b = 2\n"})
    session = start_session()
    session.click_upload()
    assert session.app.wait_for_message_box(timeout=60)[0] == "Success"

    helpers = [argv for _, argv in descendants(session.app.process.pid) if "-c" in argv and argv[0] != "zelbrim"]
    if TOOL_MODE == "helper":
        # One interpreter served all three copies and the reset, and stays for the next run.
        assert len(helpers) == 1, helpers
        assert len(session.board.events("soft_reset")) == 4
    else:
        assert helpers == []
    session.app.dismiss_box("Return")
