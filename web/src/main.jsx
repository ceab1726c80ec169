import { createRoot } from 'react-dom/client';
import 'font-awesome/css/font-awesome.css';
import './styles.css';
import App from './App.jsx';
import { applyTheme, storedTheme } from './lib/themes.js';

applyTheme(storedTheme());
// An old build's service worker would keep serving stale files.
if (navigator.serviceWorker?.getRegistrations) {
  navigator.serviceWorker.getRegistrations().then((rs) => rs.forEach((r) => r.unregister()), () => {});
}

createRoot(document.getElementById('root')).render(<App />);
