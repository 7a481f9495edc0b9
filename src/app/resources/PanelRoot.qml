import Pebbler.UI

PebblerMainView {
}
