# wish clipboard.tcl get|clear
#   get    prints "=" and the X clipboard's text, or nothing when no program owns it
#   clear  takes the clipboard and lets it go, so that afterwards no program owns it
wm withdraw .
switch -- [lindex $argv 0] {
    get {
        if {![catch {clipboard get} text]} {
            puts -nonewline "=$text"
        }
    }
    clear {
        clipboard clear
        clipboard append ""
        update
    }
}
exit 0
