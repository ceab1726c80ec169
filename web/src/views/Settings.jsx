// The settings screen's place in the frame, laid over the current view.
export default function Settings({ tab, onClose }) {
  return (
    <div className="overlay" role="dialog" aria-label="Settings">
      <div className="sheet">
        <div className="sheet-head">
          <h2>Settings</h2>
          <button className="icon" aria-label="Close" onClick={onClose}>
            <i className="fa fa-times" />
          </button>
        </div>
        <p className="muted">The settings ({tab}) are not here yet.</p>
      </div>
    </div>
  );
}
