// The file browser's place in the frame.
export default function Browse() {
  return (
    <div className="empty">
      <i className="fa fa-folder-open-o fa-2x" />
      <p>The file browser is not here yet.</p>
    </div>
  );
}
