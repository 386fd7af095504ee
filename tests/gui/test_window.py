"""The main window as a user first sees it, with no board attached."""

import os
import signal
import struct

import pytest

from zelbrim_ui import NO_BOARD_STATUS, ROWS, TITLE, config_path

TOP_TO_BOTTOM = [".status", ".row1", ".row2", ".row3", ".upload", ".footer"]


def luminance(app, colour):
    red, green, blue = (int(v) / 65535 for v in app.send_list("winfo", "rgb", ".", colour))
    return 0.2126 * red + 0.7152 * green + 0.0722 * blue


def all_widgets(app, path="."):
    yield path
    for child in app.send_list("winfo", "children", path):
        yield from all_widgets(app, child)


def drawn_colours(app, widget):
    """(background, foreground or None) as drawn in the widget's current state."""
    options = {option.split()[0] for option in app.send_list(widget, "configure")}
    if "-style" in options:  # a ttk widget: its colours come from the theme's style
        style = app.send(widget, "cget", "-style") or app.send("winfo", "class", widget)
        state = app.send(widget, "state")
        return (app.send("ttk::style", "lookup", style, "-background", state),
                app.send("ttk::style", "lookup", style, "-foreground", state))
    foreground = app.send(widget, "cget", "-foreground") if "-foreground" in options else None
    return app.send(widget, "cget", "-background"), foreground


def icon_sizes_in_file(path):
    data = path.read_bytes()
    count = struct.unpack_from("<H", data, 4)[0]
    return sorted((data[6 + 16 * i] or 256, data[7 + 16 * i] or 256) for i in range(count))


def icon_sizes_on_window(app):
    raw = app.desktop.run(["xprop", "-id", app.client_window_id(), "-notype", "-f", "_NET_WM_ICON", "32c",
                            "_NET_WM_ICON"])
    values = [int(v) for v in raw.split("=", 1)[1].replace(",", " ").split()]
    sizes = []
    while values:
        width, height = values[0], values[1]
        sizes.append((width, height))
        values = values[2 + width * height:]
    return sorted(sizes)


def ppm_mean_luminance(data):
    # Binary PPM: "P6 width height maxval" then RGB bytes.
    magic, _size, maxval, pixels = data.split(b"\n", 3)
    assert (magic, maxval) == (b"P6", b"255")
    total = sum(0.2126 * pixels[i] + 0.7152 * pixels[i + 1] + 0.0722 * pixels[i + 2]
                for i in range(0, len(pixels), 3))
    return total / (len(pixels) // 3) / 255


def test_title_status_and_icon_as_shown(window, workdir):
    assert window.send("wm", "title", ".") == TITLE
    assert window.desktop.managed_windows() == [TITLE]
    assert window.send(".status", "cget", "-text") == NO_BOARD_STATUS
    assert icon_sizes_on_window(window) == icon_sizes_in_file(workdir / "Resources" / "icon1.ico")


def test_widgets_stack_top_to_bottom_with_footer_along_the_bottom(window):
    assert window.send_list("pack", "slaves", ".") == TOP_TO_BOTTOM
    root = window.widget_rect(".")
    rects = [window.widget_rect(path) for path in TOP_TO_BOTTOM]
    for upper, lower in zip(rects, rects[1:]):
        assert upper.bottom <= lower.y, (upper, lower)
    for path, rect in zip(TOP_TO_BOTTOM[:-1], rects):
        assert abs(rect.center[0] - root.center[0]) <= 1, f"{path} is not centred: {rect} in {root}"

    footer = window.widget_rect(".footer")
    assert (footer.x, footer.width, footer.bottom) == (root.x, root.width, root.bottom)
    credit = window.widget_rect(".footer.credit")
    assert footer.right - credit.right < credit.x - footer.x, "credit line is not at the right"
    assert window.send(".footer.credit", "cget", "-text")
    assert window.send_list(".footer.credit", "cget", "-font") == ["TkDefaultFont", "7", "bold"]
    actual = window.send_list("font", "actual", window.send(".footer.credit", "cget", "-font"))
    actual = dict(zip(actual[::2], actual[1::2]))
    assert (actual["-size"], actual["-weight"]) == ("7", "bold")
    assert actual["-family"] == window.send("font", "actual", "TkDefaultFont", "-family")


def test_rows_label_their_entries(window):
    for row, label_text in ROWS:
        assert window.send_list("pack", "slaves", row) == [f"{row}.label", f"{row}.entry"]
        assert window.send(f"{row}.label", "cget", "-text") == label_text
        assert window.widget_rect(f"{row}.label").right <= window.widget_rect(f"{row}.entry").x


def test_upload_button_is_an_accent_button_disabled_without_board(window, workdir):
    assert window.send("winfo", "class", ".upload") == "TButton"
    assert window.send(".upload", "cget", "-text") == "Upload Files"
    assert window.send(".upload", "cget", "-style") == "Accent.TButton"
    assert window.send(".upload", "instate", "disabled") == "1"

    before = config_path(workdir).read_bytes()
    # The release reached the button, whose binding has run: any upload it started would show by now.
    assert window.click_button(".upload") == "disabled"
    assert window.message_box() is None
    assert window.send(".status", "cget", "-text") == NO_BOARD_STATUS
    assert config_path(workdir).read_bytes() == before


def test_window_cannot_be_shrunk_below_400x200(window):
    assert window.send_list("wm", "minsize", ".") == ["400", "200"]
    size = lambda: (int(window.send("winfo", "width", ".")), int(window.send("winfo", "height", ".")))  # noqa: E731
    wrapper = window.client_window_id()

    window.desktop.xdotool("windowsize", wrapper, 600, 300)
    window.wait_for(lambda: size() == (600, 300), what="the window to grow to 600x300")
    window.desktop.xdotool("windowsize", wrapper, 100, 50)
    window.wait_for(lambda: size() != (600, 300), what="the window to shrink")
    width, height = size()
    assert width >= 400 and height >= 200


def test_dark_theme_on_every_widget(window, tmp_path):
    for widget in all_widgets(window):
        background, foreground = drawn_colours(window, widget)
        assert luminance(window, background) < 0.25, f"{widget} background {background} is not dark"
        if foreground is not None:
            assert luminance(window, foreground) > luminance(window, background) + 0.2, (
                f"{widget} text {foreground} does not stand out from {background}")

    window.send("update", "idletasks")
    pixels = tmp_path / "client.ppm"
    window.desktop.screenshot(pixels, window=window.send("winfo", "id", "."))
    assert ppm_mean_luminance(pixels.read_bytes()) < 0.25


def close_by_window_manager(app):
    app.close()


def signal_sender(signal_number):
    return lambda app: os.kill(app.process.pid, signal_number)


# A logout, systemd or Ctrl+C sent to the program end it as a close of the window does.
ENDINGS = {
    "window manager's close": close_by_window_manager,
    "SIGTERM": signal_sender(signal.SIGTERM),
    "SIGHUP": signal_sender(signal.SIGHUP),
    "SIGINT": signal_sender(signal.SIGINT),
    # From the event loop, so the request does not wait on the program's end.
    "Tcl exit": lambda app: app.send("after", "0", "exit"),
}


@pytest.mark.parametrize("end", ENDINGS.values(), ids=ENDINGS.keys())
def test_closing_the_window_exits_cleanly_and_leaves_settings_untouched(window, workdir, end):
    before = config_path(workdir).read_bytes()
    end(window)
    assert window.wait_exit() == 0
    assert window.stderr_text() == ""
    assert config_path(workdir).read_bytes() == before
    assert window.desktop.managed_windows() == []
