// Replaced as the LibreOffice backend lands.
