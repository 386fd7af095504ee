# Dark variant: near-black greys with a blue accent; text meets WCAG AA on
# every background it is drawn on (disabled text aside).
dict set ::zelbrim::theme::palettes dark {
    bg             #1e2227
    raised         #2a2f36
    field          #15181c
    fg             #e4e7eb
    muted          #6f7782
    border         #3a414b
    hover          #343a42
    pressed        #40474f
    accent         #266cd0
    accent_hover   #3276d2
    accent_pressed #1c5cb4
    accent_fg      #ffffff
    accent_off     #25374f
    accent_off_fg  #8395ab
}

if {"zelbrim-dark" ni [ttk::style theme names]} {
    ttk::style theme create zelbrim-dark -parent clam \
        -settings {::zelbrim::theme::configure_styles dark}
}
