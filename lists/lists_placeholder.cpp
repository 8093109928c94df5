// Replaced as the list logic lands.
