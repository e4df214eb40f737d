import QtQuick

// An entry that produces no root object: the type below does not exist.
NoSuchRootType {
}
