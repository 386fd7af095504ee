# Zelbrim's look: a dark and a light ttk theme built on clam, plus matching
# colours for the classic Tk widgets, which ttk themes never touch.
#
#   source azure.tcl
#   set_theme dark      ;# or light
#
# Styles offered on top of the usual ttk ones: Accent.TButton.

package require Tk 8.6

namespace eval ::zelbrim::theme {
    # Resolved from this file so the program may source it from any directory.
    variable dir [file join [file dirname [file normalize [info script]]] theme]
    variable palettes [dict create]
}

# Fills the current ttk theme from a palette; each variant file calls this
# inside its own "theme create -settings" script.
proc ::zelbrim::theme::configure_styles {variant} {
    variable palettes
    dict with palettes $variant {}

    ttk::style configure . \
        -background $bg -foreground $fg -bordercolor $border \
        -lightcolor $bg -darkcolor $bg -troughcolor $field \
        -fieldbackground $field -insertcolor $fg -focuscolor $accent \
        -selectbackground $accent -selectforeground $accent_fg \
        -arrowcolor $fg -indicatorbackground $field -font TkDefaultFont
    ttk::style map . \
        -background [list disabled $bg active $hover] \
        -foreground [list disabled $muted] \
        -arrowcolor [list disabled $muted] \
        -selectbackground [list !focus $pressed] \
        -selectforeground [list !focus $fg]

    # clam only draws the outline for a raised relief.
    ttk::style configure TButton -anchor center -padding {10 4} -width -10 \
        -relief raised -background $raised -lightcolor $raised -darkcolor $raised
    ttk::style map TButton \
        -background [list disabled $bg pressed $pressed active $hover] \
        -lightcolor [list disabled $bg pressed $pressed active $hover] \
        -darkcolor [list disabled $bg pressed $pressed active $hover] \
        -bordercolor [list focus $accent]

    # Solid accent colour in every state, so the button never looks like a
    # plain one; disabled keeps the hue but drops the contrast.
    ttk::style configure Accent.TButton -foreground $accent_fg \
        -background $accent -lightcolor $accent -darkcolor $accent \
        -bordercolor $accent_pressed -focuscolor $accent_fg
    set fill [list disabled $accent_off pressed $accent_pressed active $accent_hover]
    ttk::style map Accent.TButton -background $fill -lightcolor $fill -darkcolor $fill \
        -bordercolor [list disabled $accent_off focus $fg] \
        -foreground [list disabled $accent_off_fg]

    ttk::style map TEntry -bordercolor [list focus $accent] \
        -fieldbackground [list readonly $bg disabled $bg]
    ttk::style map TCombobox -bordercolor [list focus $accent] \
        -fieldbackground [list readonly $field disabled $bg] \
        -foreground [list disabled $muted]
    ttk::style map TSpinbox -bordercolor [list focus $accent] \
        -fieldbackground [list readonly $bg disabled $bg]
    ttk::style map TCheckbutton -indicatorbackground [list disabled $bg selected $accent] \
        -indicatorforeground [list selected $accent_fg]
    ttk::style map TRadiobutton -indicatorbackground [list disabled $bg selected $accent] \
        -indicatorforeground [list selected $accent_fg]

    ttk::style configure TProgressbar -background $accent -lightcolor $accent \
        -darkcolor $accent -bordercolor $border
    ttk::style configure TNotebook.Tab -padding {8 3}
    ttk::style map TNotebook.Tab -background [list selected $bg {} $raised]
    ttk::style configure Treeview -background $field -fieldbackground $field
    ttk::style map Treeview -background [list selected $accent] \
        -foreground [list selected $accent_fg]
    ttk::style configure Heading -background $raised
    ttk::style configure TLabelframe -relief solid -borderwidth 1
}

source [file join $::zelbrim::theme::dir dark.tcl]
source [file join $::zelbrim::theme::dir light.tcl]

# Classic widget option (by its option-database name; the widget option is
# the same in lower case) -> palette key, then the classes that differ: text
# fields and menus sit on the field colour, and a menu's check mark must stand
# out from it.
namespace eval ::zelbrim::theme {
    variable classic_colours {
        background bg foreground fg
        activeBackground hover activeForeground fg
        disabledForeground muted disabledBackground bg readonlyBackground bg
        highlightBackground bg highlightColor accent
        insertBackground fg selectBackground accent selectForeground accent_fg
        troughColor field selectColor field
    }
    variable class_colours {
        Entry   {background field}
        Spinbox {background field}
        Text    {background field}
        Listbox {background field}
        Menu    {background field selectColor fg}
    }
}

proc ::zelbrim::theme::colours_for {class} {
    variable classic_colours
    variable class_colours
    if {[dict exists $class_colours $class]} {
        return [dict merge $classic_colours [dict get $class_colours $class]]
    }
    return $classic_colours
}

proc ::zelbrim::theme::recolour_classic {palette} {
    variable class_colours
    # Widgets created from now on pick the colours up from the option database;
    # interactive priority so the Tk defaults lose.
    foreach {name key} [colours_for ""] {
        option add *$name [dict get $palette $key] interactive
    }
    dict for {class overrides} $class_colours {
        foreach {name key} $overrides {
            option add *$class.$name [dict get $palette $key] interactive
        }
    }
    # The combobox drop-down is a classic listbox inside the ttk widget.
    option add *TCombobox*Listbox.background [dict get $palette field] interactive
    recolour_tree . $palette
}

# Widgets that already exist never consult the option database again, so walk
# the tree and set the colours on each classic widget directly.
proc ::zelbrim::theme::recolour_tree {widget palette} {
    # ttk widgets answer to -style; their look comes from the ttk theme.
    if {[catch {$widget cget -style}]} {
        set supported [lmap spec [$widget configure] {lindex $spec 0}]
        foreach {name key} [colours_for [winfo class $widget]] {
            set option -[string tolower $name]
            if {$option in $supported} {
                $widget configure $option [dict get $palette $key]
            }
        }
    }
    foreach child [winfo children $widget] {
        recolour_tree $child $palette
    }
}

proc set_theme {variant} {
    set palettes $::zelbrim::theme::palettes
    if {![dict exists $palettes $variant]} {
        error "unknown theme \"$variant\": must be one of [join [dict keys $palettes] {, }]"
    }
    ttk::style theme use zelbrim-$variant
    ::zelbrim::theme::recolour_classic [dict get $palettes $variant]
}
