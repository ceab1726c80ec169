import './ShellPage.css';

// The terminal view, loaded on first use.
export default function ShellPage() {
  return (
    <div className="shell-page empty">
      <i className="fa fa-terminal fa-2x" />
      <p>The terminal is not here yet.</p>
    </div>
  );
}
