/* Tamberline's skin: a calm, flat look for the main window, loaded at start when this file
   sits in x/ beside the program. The window, its group boxes, option buttons and check box
   keep the button-face colour; everything else is styled here. Images named in url() sit
   beside this file. */

QWidget#Form1,
QGroupBox,
QRadioButton,
QCheckBox,
QLabel {
    background-color: palette(button);
    color: #1d2733;
}

QGroupBox {
    border: 1px solid #bcc6d1;
    border-radius: 6px;
    margin-top: 7px;
}
QGroupBox::title {
    subcontrol-origin: margin;
    subcontrol-position: top left;
    left: 10px;
    padding: 0 4px;
    color: #1f5d96;
}

QRadioButton::indicator, QCheckBox::indicator {
    width: 13px;
    height: 13px;
}

QPushButton {
    background-color: #1f6fb2;
    color: #ffffff;
    border: 1px solid #195d95;
    border-radius: 5px;
    padding: 0 2px;
}
QPushButton:hover {
    background-color: #2b83cc;
}
QPushButton:pressed {
    background-color: #17578c;
}
QPushButton:disabled {
    background-color: #9fb3c5;
    border-color: #9fb3c5;
}
/* The keyboard's place must show on every control: a ring in a colour of its own. */
QPushButton:focus,
QPushButton#PushButton7:focus {
    border: 2px solid #f5b700;
}
QRadioButton:focus, QCheckBox:focus {
    border: 1px dashed #1f6fb2;
    border-radius: 3px;
}
QTreeWidget:focus {
    border: 2px solid #1f6fb2;
}

QPushButton#PushButton7 {
    background-color: #c8511f;
    border-color: #a8431a;
}
QPushButton#PushButton7:hover {
    background-color: #de6431;
}
QPushButton#PushButton7:pressed {
    background-color: #a8431a;
}

QLineEdit, QComboBox {
    background-color: #ffffff;
    color: #1d2733;
    border: 1px solid #aeb8c3;
    border-radius: 4px;
    padding: 0 6px;
    selection-background-color: #2b83cc;
}
QLineEdit:focus, QComboBox:focus {
    border: 2px solid #1f6fb2;
}
QComboBox::drop-down {
    subcontrol-origin: padding;
    subcontrol-position: center right;
    width: 22px;
    border: none;
    border-left: 1px solid #d3dae2;
}
QComboBox::down-arrow {
    image: url(down-arrow.png);
    width: 10px;
    height: 6px;
}
QComboBox QAbstractItemView {
    background-color: #ffffff;
    border: 1px solid #aeb8c3;
    selection-background-color: #cfe3f5;
    selection-color: #1d2733;
}

QTreeWidget {
    background-color: #ffffff;
    color: #1d2733;
    border: 1px solid #aeb8c3;
    border-radius: 4px;
}
QTreeWidget::item {
    padding: 1px 2px;
}
QTreeWidget::item:selected {
    background-color: #cfe3f5;
    color: #10263b;
}
QHeaderView::section {
    background-color: #e6ebf1;
    color: #1f5d96;
    border: none;
    border-bottom: 1px solid #bcc6d1;
    border-right: 1px solid #d3dae2;
    padding: 2px 6px;
    font-weight: bold;
}

QProgressBar {
    background-color: #ffffff;
    color: #1d2733;
    border: 1px solid #aeb8c3;
    border-radius: 5px;
    text-align: center;
}
QProgressBar::chunk {
    background-color: #6cbf6d;
    border-radius: 4px;
}

QToolTip {
    background-color: #fffbe6;
    color: #1d2733;
    border: 1px solid #d8cf9c;
    padding: 3px;
}
