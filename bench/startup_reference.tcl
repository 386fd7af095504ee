# The floor for zelbrim's start-up: plain wish building the same window in
# the same order (see app/main.cpp and app/zelbrim_app.cpp), from the same
# theme, with the icon at the same sizes.
#
#   wish startup_reference.tcl ICON_PNG...
#
# Run from a folder holding Resources/. wish cannot read .ico files, so the
# icon comes as one PNG per size (bench/startup.py extracts them); the
# program decodes the same images from Resources/icon1.ico itself. No board
# is looked for: on the benchmark machine the program finds none either.

label .status
pack .status -pady 10
.status configure -text "No supported board found."

set row 0
foreach text {"IP Address:" "Subnet Mask:" "Gateway:"} {
    set frame .row[incr row]
    frame $frame
    pack $frame -pady 2
    label $frame.label -text $text
    pack $frame.label -side left
    entry $frame.entry -width 20
    pack $frame.entry -side right
}

# The program reads the settings with a JSON parser; three regexps are the
# cheapest stand-in.
set file [open Resources/RP2040/config.json]
set json [read $file]
close $file
foreach {key entry} {ip .row1.entry subnet .row2.entry gateway .row3.entry} {
    if {[regexp "\"$key\"\\s*:\\s*\"(\[^\"\]*)\"" $json -> value]} {
        $entry insert 0 $value
    }
}

ttk::button .upload -text "Upload Files" -style Accent.TButton -command {} -state disabled
pack .upload -pady 10
wm protocol . WM_DELETE_WINDOW {destroy .}

wm title . "Zelbrim V1.2.0"
set icons {}
foreach path $argv {
    lappend icons [image create photo -file $path]
}
wm iconphoto . -default {*}$icons
source Resources/azure.tcl
set_theme dark
update
wm minsize . 400 200

frame .footer
pack .footer -side bottom -fill x
label .footer.credit -text "Zelbrim \u00b7 MicroPython board set-up" -anchor e -justify right \
    -font {TkDefaultFont 7 bold}
pack .footer.credit -side right -padx 10 -pady 5
